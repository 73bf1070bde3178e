// Byte ranges of the local video server, resolved against a size.
#include "app/previews/byte_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

// Runs resolve_byte_range over a table of Range headers and file sizes. An empty header asks for
// the whole file, a readable range is cut to the size, one that selects no byte is unsatisfiable,
// and anything else is malformed, including a list of ranges. With 1000 bytes, "bytes=100-5000"
// becomes 100 to 999, and "bytes=-1" is the last byte, 999 to 999.
TEST(ByteRange, Resolve) {
  using Kind = ByteRangeAnswer::Kind;
  struct Case {
    std::string header;
    std::uint64_t size;
    Kind kind;
    // Both ends are inclusive, so a one-byte part has first equal to last.
    std::uint64_t first, last;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"", 1000, Kind::Whole, 0, 0},               {"bytes=0-", 1000, Kind::Part, 0, 999},
      {"bytes=100-199", 1000, Kind::Part, 100, 199}, {"bytes=100-5000", 1000, Kind::Part, 100, 999},
      {"bytes=-1", 1000, Kind::Part, 999, 999},     {"bytes=-5000", 1000, Kind::Part, 0, 999},
      {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0}, {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=5-4", 1000, Kind::Unsatisfiable, 0, 0}, {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=abc-", 1000, Kind::Malformed, 0, 0},   {"bytes=0-99,200-299", 1000, Kind::Malformed, 0, 0},
      {"bytes=500", 1000, Kind::Malformed, 0, 0},    {"items=0-1", 1000, Kind::Malformed, 0, 0},
      {"bytes=+1-2", 1000, Kind::Malformed, 0, 0},   {"bytes=99999999999999999999-", 1000, Kind::Malformed, 0, 0},
      {"bytes=-abc", 1000, Kind::Malformed, 0, 0},   {"bytes=0-abc", 1000, Kind::Malformed, 0, 0},
      {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},    {"bytes=-5", 1, Kind::Part, 0, 0},
      // Nineteen digits still fit: the longest offset read.
      {"bytes=0-9999999999999999999", 1000, Kind::Part, 0, 999},
      {"bytes=-9999999999999999999", 1000, Kind::Part, 0, 999},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ByteRangeAnswer r = resolve_byte_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // The other kinds carry no range, and the zeros in their rows are only fillers.
    if (c.kind == Kind::Part) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
}

}  // namespace
}  // namespace vesk

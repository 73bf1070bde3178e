#pragma once
// The one byte range of a "Range" request header, resolved against a size.
#include <cstdint>
#include <string>

namespace vesk {

struct ByteRangeAnswer {
  enum class Kind {
    Whole,          // no (or an empty) header: the whole file, status 200
    Part,           // bytes first..last, status 206
    Unsatisfiable,  // status 416 with "Content-Range: bytes */<size>"
    Malformed,      // not one "bytes=" range (a list, no "-", not digits)
  };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

// "bytes=A-B", "bytes=A-" and the suffix "bytes=-N" (the last N bytes). An
// end past the last byte is pulled back to it; a start at or past the size,
// a start after the end, "bytes=-0" and any range of an empty file are
// unsatisfiable.
ByteRangeAnswer resolve_byte_range(const std::string& header, std::uint64_t size);

// "bytes <first>-<last>/<size>"
std::string content_range_text(const ByteRangeAnswer& range, std::uint64_t size);

}  // namespace vesk

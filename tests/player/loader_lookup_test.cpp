// The loader's view of a library by file name, read from its search path and
// its cache file without loading anything: real ELF files (copies of this test
// program) and cache files written here in the loader's layout.
#include "app/player/loader_lookup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

// Copies the four bytes in the machine's own byte order, with no conversion.
void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// A cache file of the current layout holding the given (name, path) entries.
std::string cache_bytes(const std::vector<std::pair<std::string, std::string>>& entries, std::uint32_t count_shown) {
  // The header takes 48 bytes (20 of magic, four 4-byte fields counting the padding, 12 unused)
  // and each entry 24 (four 4-byte fields and 8 zero bytes). Offsets count from the start of the
  // file, so with one entry the strings begin at 72.
  const std::size_t strings_at = 48 + entries.size() * 24;
  std::string strings;
  std::string table;
  for (const auto& [name, path] : entries) {
    // The offset is taken before the text is appended. With one entry named "libreal.so.1", the
    // key is 72 and the path starts at 85, after 12 letters and the closing zero byte.
    const auto key = static_cast<std::uint32_t>(strings_at + strings.size());
    strings += name + '\0';
    const auto value = static_cast<std::uint32_t>(strings_at + strings.size());
    strings += path + '\0';
    put_u32(table, 0x0303);
    put_u32(table, key);
    put_u32(table, value);
    put_u32(table, 0);
    table.append(8, '\0');
  }
  std::string out = "glibc-ld.so.cache1.1";
  // The count is the caller's and not entries.size(), so a file can announce more entries than it
  // holds.
  put_u32(out, count_shown);
  put_u32(out, static_cast<std::uint32_t>(strings.size()));
  out.append(4, '\0');   // flags and padding
  put_u32(out, 0);       // extension offset
  out.append(12, '\0');  // unused
  return out + table + strings;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next line runs.
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST(LoaderLookup, SearchPathAndCacheNameOnlyLoadableFiles) {
  test::TempDir dir;
  fs::create_directories(dir / "lib");
  // The running test program serves as a real ELF file under a library's name.
  fs::copy_file("/proc/self/exe", dir / "lib" / "libreal.so.1");
  write(dir / "lib" / "libtext.so.1", "not a library");
  const fs::path real = dir / "lib" / "libreal.so.1";
  const fs::path text = dir / "lib" / "libtext.so.1";
  write(dir / "cache", cache_bytes({{"libtext.so.1", text.string()},
                                    {"libreal.so.1", real.string()},
                                    {"libgone.so.1", (dir / "lib" / "libgone.so.1").string()}},
                                   3));
  // 1000 entries would need 48 + 24000 bytes, far more than the file has. Its one real entry must
  // not be found either.
  write(dir / "truncated", cache_bytes({{"libreal.so.1", real.string()}}, 1000));
  // The current layout is intact but starts 11 bytes late, so the magic is not at the start of the
  // file.
  write(dir / "other layout", "ld.so-1.7.0" + cache_bytes({{"libreal.so.1", real.string()}}, 1));
  const std::string lib = (dir / "lib").string();
  const std::string none = (dir / "none").string();
  struct Case {
    const char* name;
    fs::path cache;
    std::string search;
    bool found;
  };
  // The search path is split at both ':' and ';', and a missing folder in it is passed over. The
  // last two rows show that only a plain file name is accepted: "lib/libreal.so.1" is refused
  // although joining it to the search folder gives a real library.
  const Case cases[] = {
      {"libreal.so.1", dir / "cache", "", true},
      {"libreal.so.1", dir / "missing cache", lib, true},
      {"libreal.so.1", dir / "missing cache", none + ":" + lib, true},
      {"libreal.so.1", dir / "missing cache", none + ":" + lib + ";" + none, true},
      {"libreal.so.1", dir / "missing cache", none, false},
      {"libtext.so.1", dir / "cache", lib, false},
      {"libgone.so.1", dir / "cache", "", false},
      {"libother.so.1", dir / "cache", lib, false},
      {"libreal.so.1", dir / "truncated", "", false},
      {"libreal.so.1", dir / "other layout", "", false},
      {"", dir / "cache", lib, false},
      {"lib/libreal.so.1", dir / "cache", dir.path().string(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loader_finds_library(c.name, c.cache, c.search), c.found)
        << c.name << " with cache " << c.cache << " and search path " << c.search;
}

// Reads the machine's own cache, so it needs a glibc system where that file exists. The invented
// name shows that a readable cache alone is not enough for a yes.
TEST(LoaderLookup, TheSystemCacheNamesTheSystemsOwnLibraries) {
  EXPECT_TRUE(loader_finds_library("libc.so.6", "/etc/ld.so.cache", ""));
  EXPECT_FALSE(loader_finds_library("libvesk-none.so.9", "/etc/ld.so.cache", ""));
}

}  // namespace
}  // namespace vesk::player

#include "app/player/loader_lookup.h"

#include <elf.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

// The loader's cache is a few hundred kilobytes; anything far larger is not one.
constexpr std::uintmax_t kCacheMaxBytes = std::uintmax_t{16} * 1024 * 1024;
constexpr std::string_view kCacheMagic = "glibc-ld.so.cache1.1";
constexpr std::size_t kCacheHeaderBytes = 48;
constexpr std::size_t kCacheEntryBytes = 24;

// Class and machine of an ELF file: what makes a library loadable here.
struct ElfKind {
  unsigned char elf_class = 0;
  std::uint16_t machine = 0;
  bool operator==(const ElfKind&) const = default;
};

std::optional<ElfKind> elf_kind(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, EI_NIDENT + 4> head{};
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
  if (std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfKind kind;
  kind.elf_class = head[EI_CLASS];
  // e_machine follows e_type, in the file's own byte order.
  const bool little = head[EI_DATA] == ELFDATA2LSB;
  const unsigned char* m = head.data() + EI_NIDENT + 2;
  kind.machine =
      little ? static_cast<std::uint16_t>(m[0] | (m[1] << 8)) : static_cast<std::uint16_t>((m[0] << 8) | m[1]);
  return kind;
}

bool loadable_here(const fs::path& file) {
  static const std::optional<ElfKind> own = elf_kind("/proc/self/exe");
  std::error_code ec;
  if (!own || !fs::is_regular_file(file, ec)) return false;
  return elf_kind(file) == own;
}

std::uint32_t read_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

// The text at `offset` of the cache, or nothing when it runs off its end.
std::optional<std::string_view> cache_text(const std::string& bytes, std::uint32_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  const std::size_t end = bytes.find('\0', offset);
  if (end == std::string::npos) return std::nullopt;
  return std::string_view(bytes).substr(offset, end - offset);
}

bool in_cache(const std::string& file_name, const fs::path& cache_file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(cache_file, ec);
  if (ec || size < kCacheHeaderBytes || size > kCacheMaxBytes) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(cache_file, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  // Only the current layout: an older one is left to the loader itself.
  if (bytes.compare(0, kCacheMagic.size(), kCacheMagic) != 0) return false;
  const std::uint32_t count = read_u32(bytes, kCacheMagic.size());
  if (count > (bytes.size() - kCacheHeaderBytes) / kCacheEntryBytes) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = kCacheHeaderBytes + std::size_t{i} * kCacheEntryBytes;
    auto key = cache_text(bytes, read_u32(bytes, entry + 4));
    if (!key || *key != file_name) continue;
    auto value = cache_text(bytes, read_u32(bytes, entry + 8));
    if (value && loadable_here(fs::path(*value))) return true;
  }
  return false;
}

bool in_search_path(const std::string& file_name, const std::string& library_path) {
  std::size_t start = 0;
  while (start <= library_path.size()) {
    std::size_t end = library_path.find_first_of(":;", start);
    if (end == std::string::npos) end = library_path.size();
    std::string dir = library_path.substr(start, end - start);
    // An empty entry is the current folder, as the loader reads it.
    if (loadable_here(fs::path(dir.empty() ? "." : dir) / file_name)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool loader_finds_library(const std::string& file_name, const fs::path& cache_file, const std::string& library_path) {
  if (file_name.empty() || file_name.find('/') != std::string::npos) return false;
  try {
    if (!library_path.empty() && in_search_path(file_name, library_path)) return true;
    return in_cache(file_name, cache_file);
  } catch (...) {  // NOLINT(bugprone-empty-catch): "not seen here"; the loader is asked instead
    return false;
  }
}

bool loader_finds_library(const std::string& file_name) {
  const char* search = std::getenv("LD_LIBRARY_PATH");
  return loader_finds_library(file_name, "/etc/ld.so.cache", search ? search : "");
}

}  // namespace vesk::player

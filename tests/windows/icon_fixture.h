#pragma once
// Icons made by the tests: images of known pixels, as an .ico file and as
// the icon resources of a stand-in program (a copy of this test program,
// which has none of its own). Windows only.
#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vesk::windows::test {

// One image of an icon: its straight pixels (0xRRGGBBAA, rows top to
// bottom) and its mask (true: transparent where the icon carries no alpha).
struct IconImage {
  int size = 0;
  std::function<std::uint32_t(int x, int y)> pixel;
  std::function<bool(int x, int y)> transparent;
};

// The image as an icon resource stores it: a 32-bit bitmap header of twice
// the height, the colour rows bottom up (blue, green, red, alpha), then the
// 1-bit mask rows bottom up, each padded to 32 bits.
inline std::string icon_bitmap(const IconImage& image) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = image.size;
  header.biHeight = image.size * 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (int y = image.size - 1; y >= 0; --y) {
    for (int x = 0; x < image.size; ++x) {
      const std::uint32_t p = image.pixel(x, y);
      bytes += static_cast<char>((p >> 8) & 0xFF);
      bytes += static_cast<char>((p >> 16) & 0xFF);
      bytes += static_cast<char>((p >> 24) & 0xFF);
      bytes += static_cast<char>(p & 0xFF);
    }
  }
  const int row_bytes = (image.size + 31) / 32 * 4;
  for (int y = image.size - 1; y >= 0; --y) {
    std::string row(row_bytes, '\0');
    for (int x = 0; x < image.size; ++x) {
      if (image.transparent(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    bytes += row;
  }
  return bytes;
}

template <typename T>
void append(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The directory entry's fixed part: size, colours, planes, bits, bytes.
inline void append_entry_head(std::string& out, const IconImage& image, std::size_t bytes) {
  append<std::uint8_t>(out, static_cast<std::uint8_t>(image.size == 256 ? 0 : image.size));
  append<std::uint8_t>(out, static_cast<std::uint8_t>(image.size == 256 ? 0 : image.size));
  append<std::uint8_t>(out, 0);
  append<std::uint8_t>(out, 0);
  append<std::uint16_t>(out, 1);
  append<std::uint16_t>(out, 32);
  append<std::uint32_t>(out, static_cast<std::uint32_t>(bytes));
}

inline void write_ico(const std::filesystem::path& path, const std::vector<IconImage>& images) {
  std::string directory;
  std::string data;
  append<std::uint16_t>(directory, 0);
  append<std::uint16_t>(directory, 1);
  append<std::uint16_t>(directory, static_cast<std::uint16_t>(images.size()));
  std::size_t offset = 6 + 16 * images.size();
  for (const IconImage& image : images) {
    std::string bitmap = icon_bitmap(image);
    append_entry_head(directory, image, bitmap.size());
    append<std::uint32_t>(directory, static_cast<std::uint32_t>(offset + data.size()));
    data += bitmap;
  }
  std::ofstream(path, std::ios::binary) << directory << data;
}

inline std::filesystem::path own_program_file() {
  wchar_t path[32768] = {};
  GetModuleFileNameW(nullptr, path, 32768);
  return std::filesystem::path(path);
}

// A copy of this test program at `path` whose first (and only) icon holds
// `images`. False when the system refuses to write the resources.
inline bool write_program_with_icon(const std::filesystem::path& path, const std::vector<IconImage>& images) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(own_program_file(), path, std::filesystem::copy_options::overwrite_existing);
  HANDLE update = BeginUpdateResourceW(path.wstring().c_str(), FALSE);
  if (update == nullptr) return false;
  std::string group;
  append<std::uint16_t>(group, 0);
  append<std::uint16_t>(group, 1);
  append<std::uint16_t>(group, static_cast<std::uint16_t>(images.size()));
  bool ok = true;
  WORD id = 1;
  std::vector<std::string> bitmaps;
  for (const IconImage& image : images) {
    bitmaps.push_back(icon_bitmap(image));
    ok = ok && UpdateResourceW(update, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(id), 0, bitmaps.back().data(),
                               static_cast<DWORD>(bitmaps.back().size())) != FALSE;  // RT_ICON
    append_entry_head(group, image, bitmaps.back().size());
    append<std::uint16_t>(group, id++);
  }
  ok = ok && UpdateResourceW(update, MAKEINTRESOURCEW(14), L"MAINICON", 0, group.data(),
                             static_cast<DWORD>(group.size())) != FALSE;  // RT_GROUP_ICON
  return EndUpdateResourceW(update, ok ? FALSE : TRUE) != FALSE && ok;
}

// Fixtures: a 16-pixel opaque red image, and a 48-pixel image with a
// transparent 8 x 8 corner, a half-transparent blue left half and an opaque
// green right half.
inline IconImage small_red() {
  return {16, [](int, int) { return 0xFF0000FFu; }, [](int, int) { return false; }};
}
inline bool in_corner(int x, int y) { return x < 8 && y < 8; }
inline std::uint32_t large_pixel(int x, int y) {
  if (in_corner(x, y)) return 0x00000000u;
  return x < 24 ? 0x0000FF80u : 0x00FF00FFu;
}
inline IconImage large_pattern() { return {48, &large_pixel, &in_corner}; }

}  // namespace vesk::windows::test
#endif

/*
 * Turns a program's first icon into a PNG data URL. The system draws the icon twice on one memory
 * bitmap, first its colours and then its mask, and icon_rgba_from_drawings merges the two into
 * straight RGBA for the PNG encoder. That merge makes no system call and is built on every
 * platform, while the drawing itself exists on Windows only.
 */
#include "platform/windows/exe_icon.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <exception>

#include "platform/windows/com_call.h"
#include "platform/windows/png_image.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

std::string icon_rgba_from_drawings(std::string_view drawn, std::string_view mask) {
  if (drawn.size() != mask.size() || drawn.size() % 4 != 0) throw std::invalid_argument("icon drawings do not match");
  // char may be signed; without the cast, bytes from 0x80 up would read as negative numbers.
  const auto byte = [](std::string_view pixels, std::size_t at) { return static_cast<std::uint8_t>(pixels[at]); };
  bool has_alpha = false;
  // One non-zero alpha byte anywhere makes the drawing's own alpha count for the whole icon; the
  // mask is used only when every alpha is 0.
  for (std::size_t at = 3; at < drawn.size() && !has_alpha; at += 4) has_alpha = byte(drawn, at) != 0;
  std::string rgba(drawn.size(), '\0');
  for (std::size_t at = 0; at < drawn.size(); at += 4) {
    const std::uint8_t blue = byte(drawn, at);
    const std::uint8_t green = byte(drawn, at + 1);
    const std::uint8_t red = byte(drawn, at + 2);
    if (!has_alpha) {
      const bool opaque = byte(mask, at) == 0 && byte(mask, at + 1) == 0 && byte(mask, at + 2) == 0;
      rgba[at] = static_cast<char>(opaque ? red : 0);
      rgba[at + 1] = static_cast<char>(opaque ? green : 0);
      rgba[at + 2] = static_cast<char>(opaque ? blue : 0);
      rgba[at + 3] = static_cast<char>(opaque ? 255 : 0);
      continue;
    }
    const unsigned alpha = byte(drawn, at + 3);
    if (alpha == 0) continue;  // transparent: black, alpha 0
    // Undoes the premultiplication, rounded to nearest: colour 64 at alpha 128 gives (64 * 255 +
    // 64) / 128 = 128. A colour above its alpha, such as 200 at alpha 100, would give 510 and is
    // held at 255 instead of wrapping in the byte.
    const auto straight = [alpha](unsigned value) {
      return static_cast<char>(std::min(255U, (value * 255 + alpha / 2) / alpha));
    };
    rgba[at] = straight(red);
    rgba[at + 1] = straight(green);
    rgba[at + 2] = straight(blue);
    rgba[at + 3] = static_cast<char>(alpha);
  }
  return rgba;
}

#if defined(_WIN32)
namespace {

using ExtractIconFn = HRESULT(WINAPI*)(const wchar_t*, int, UINT, HICON*, HICON*, UINT);

template <typename Function>
Function gdi32(const char* name) {
  return system_function<Function>("gdi32", name);
}

// The system calls of the drawing, loaded by name once.
struct IconCalls {
  ExtractIconFn extract = system_function<ExtractIconFn>("shell32", "SHDefExtractIconW");
  decltype(&::DrawIconEx) draw_icon = system_function<decltype(&::DrawIconEx)>("user32", "DrawIconEx");
  decltype(&::DestroyIcon) destroy_icon = system_function<decltype(&::DestroyIcon)>("user32", "DestroyIcon");
  decltype(&::CreateCompatibleDC) create_dc = gdi32<decltype(&::CreateCompatibleDC)>("CreateCompatibleDC");
  decltype(&::DeleteDC) delete_dc = gdi32<decltype(&::DeleteDC)>("DeleteDC");
  decltype(&::CreateDIBSection) create_bitmap = gdi32<decltype(&::CreateDIBSection)>("CreateDIBSection");
  decltype(&::SelectObject) select = gdi32<decltype(&::SelectObject)>("SelectObject");
  decltype(&::DeleteObject) delete_object = gdi32<decltype(&::DeleteObject)>("DeleteObject");
  decltype(&::GdiFlush) flush = gdi32<decltype(&::GdiFlush)>("GdiFlush");
};

const IconCalls& calls() {
  static const IconCalls loaded;
  return loaded;
}

// Owns an extracted icon and destroys it once; a copy would destroy the same handle a second time.
class IconHandle {
 public:
  explicit IconHandle(HICON icon) : icon_(icon) {}
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  ~IconHandle() { calls().destroy_icon(icon_); }
  HICON get() const { return icon_; }

 private:
  HICON icon_;
};

// A memory device with a 32-bit top-down bitmap selected into it.
class DrawingSurface {
 public:
  explicit DrawingSurface(int size) : dc_(calls().create_dc(nullptr)) {
    if (dc_ == nullptr) throw OsError("CreateCompatibleDC failed");
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    // The negative height makes the rows run top down; a positive one would store the picture
    // bottom row first.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = calls().create_bitmap(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (bitmap_ == nullptr || bits_ == nullptr) {
      // A constructor that throws gets no destructor call, so the device has to be deleted here.
      calls().delete_dc(dc_);
      throw OsError("CreateDIBSection failed");
    }
    previous_ = calls().select(dc_, bitmap_);
    // Rows of 32-bit pixels need no padding, so size 48 takes 48 * 48 * 4 = 9216 bytes.
    bytes_ = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4;
  }
  DrawingSurface(const DrawingSurface&) = delete;
  DrawingSurface& operator=(const DrawingSurface&) = delete;
  ~DrawingSurface() {
    // GDI does not delete a bitmap that is still selected into a device, so the earlier object
    // goes back first.
    calls().select(dc_, previous_);
    calls().delete_object(bitmap_);
    calls().delete_dc(dc_);
  }

  // The icon drawn with `flags` over every byte set to `fill`.
  std::string draw(HICON icon, int size, UINT flags, unsigned char fill) {
    // Also wipes what the previous drawing left, since one surface serves both the colours and the
    // mask.
    std::memset(bits_, fill, bytes_);
    if (calls().draw_icon(dc_, 0, 0, icon, size, size, 0, nullptr, flags) == FALSE) throw OsError("DrawIconEx failed");
    // GDI may hold drawing calls back in a batch; the flush completes them before the bits are
    // read straight from memory.
    calls().flush();
    return std::string(static_cast<const char*>(bits_), bytes_);
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace

std::optional<std::string> exe_icon_png(const std::string& path, int size) {
  if (size < 1 || size > 256) return std::nullopt;
  try {
    HICON extracted = nullptr;
    const auto sizes = static_cast<UINT>(size);  // the large size; no small icon is asked for
    // Only S_OK will do: S_FALSE is a success code too, but comes without the icon.
    if (calls().extract(to_wide(path).c_str(), 0, 0, &extracted, nullptr, sizes) != S_OK || extracted == nullptr) {
      return std::nullopt;
    }
    // Takes ownership before the surface is made, so the icon is destroyed even if a later step
    // throws.
    IconHandle icon(extracted);
    DrawingSurface surface(size);
    std::string drawn = surface.draw(icon.get(), size, DI_NORMAL, 0x00);
    // The first drawing is already a copy of the bits, so reusing the surface does not disturb it.
    // Pixels the mask leaves untouched stay white and count as transparent.
    std::string mask = surface.draw(icon.get(), size, DI_MASK, 0xFF);
    std::string rgba = icon_rgba_from_drawings(drawn, mask);
    return png_data_url(encode_png_rgba(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size), rgba));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

#else

std::optional<std::string> exe_icon_png(const std::string&, int) { return std::nullopt; }

#endif

}  // namespace vesk::windows

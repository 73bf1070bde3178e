#pragma once
// A program's own icon as a picture for the page (the browsers the extension
// can be added to are shown by their icons): the first icon of the file,
// drawn by the system at the size asked for, written as a PNG data URL.
#include <optional>
#include <string>
#include <string_view>

namespace vesk::windows {

inline constexpr int kExeIconSize = 48;

// The first icon of the program file `path` (an .exe or .dll, or an .ico
// file), the image the system picks for `size` x `size` pixels drawn at
// that size, as "data:image/png;base64,..." of an 8-bit RGBA PNG with
// straight alpha. Nothing when the file is missing, holds no icon or it
// cannot be drawn, for a size outside 1 to 256, and always off Windows.
// Never throws.
std::optional<std::string> exe_icon_png(const std::string& path, int size = kExeIconSize);

// Straight RGBA pixels from two drawings of an icon on 32-bit top-down
// bitmaps (blue, green, red, alpha per pixel): `drawn`, the icon drawn on
// transparent black, which leaves colours premultiplied by their alpha; and
// `mask`, its mask drawn on white (black where the icon is opaque), which
// gives the alpha of an icon that carries none (every alpha of `drawn` 0).
// Throws std::invalid_argument when the two differ in size or hold a part
// of a pixel.
std::string icon_rgba_from_drawings(std::string_view drawn, std::string_view mask);

}  // namespace vesk::windows

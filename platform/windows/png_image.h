#pragma once
// Pictures written as PNG files here (the layer has no image library): 8-bit
// RGBA with straight alpha, unfiltered rows in one zlib stream at its
// highest level, and the data URL the page takes as an image source.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::windows {

// The PNG file of a `width` x `height` picture whose pixels are `rgba`:
// four bytes each (red, green, blue, alpha), rows top to bottom. Throws
// std::invalid_argument for an empty picture or a size that does not match,
// std::runtime_error when zlib fails.
std::string encode_png_rgba(std::uint32_t width, std::uint32_t height, std::string_view rgba);

// "data:image/png;base64," followed by the standard Base64 (padded, on one
// line) of `png`.
std::string png_data_url(std::string_view png);

}  // namespace vesk::windows

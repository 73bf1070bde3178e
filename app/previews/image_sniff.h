#pragma once
// What an image is, from its first bytes: the type the page decodes, and
// the stored size of a PNG or JPEG read from its header without decoding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

// "image/jpeg", "image/png", "image/gif", "image/webp", "image/avif",
// "image/bmp", or nothing.
std::optional<std::string> image_sniff_mime(std::string_view data);

using PreviewSize = std::pair<std::uint32_t, std::uint32_t>;  // width, height

// (width, height) from a PNG's IHDR or a JPEG's first start-of-frame
// segment; nothing for any other data, a truncated header or a broken walk.
std::optional<PreviewSize> preview_header_size(std::string_view data);
std::optional<PreviewSize> preview_header_size(const std::filesystem::path& file);

}  // namespace vesk

#pragma once
// A picture's size and alpha read from its header without decoding it: the
// IHDR chunk of a PNG, the first start-of-frame segment of a JPEG.
#include <filesystem>
#include <optional>

#include "app/image/image_size.h"

namespace vesk {

// nullopt for any other format, a header cut short or a read error.
std::optional<ImageSize> image_header_size(const std::filesystem::path& path);

// Whether the picture carries alpha as the decoder gives it, where the header
// settles it: a JPEG never; a PNG of grey with alpha, RGBA or a palette
// always, of grey or RGB without a transparency chunk never. nullopt for a
// PNG of grey or RGB with one (the decoder's reading of it decides), for any
// other format and for a file that cannot be read.
std::optional<bool> image_header_alpha(const std::filesystem::path& path);

}  // namespace vesk

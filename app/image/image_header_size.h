#pragma once
// A picture's size read from its header without decoding it: the IHDR
// chunk of a PNG, the first start-of-frame segment of a JPEG.
#include <filesystem>
#include <optional>

#include "app/image/image_size.h"

namespace vesk {

// nullopt for any other format, a header cut short or a read error.
std::optional<ImageSize> image_header_size(const std::filesystem::path& path);

}  // namespace vesk

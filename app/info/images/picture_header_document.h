#pragma once
// The analysis document of a picture too large to decode, written from its
// header alone in the prober's own shape: one video stream with the codec,
// size and pixel format the header declares, and the container it comes
// in. The sections read it as they read a probed one.
#include <filesystem>

#include "app/core/json.h"
#include "app/info/images/picture_header.h"

namespace vesk {

Json picture_header_document(const std::filesystem::path& path, const PictureHeader& picture);

}  // namespace vesk

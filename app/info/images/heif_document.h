#pragma once
// The analysis document of a HEIF picture that the media libraries cannot
// read (Debian's cannot read HEIC), written from libheif's facts in the
// prober's own shape: one video stream with the codec, coded size, pixel
// format and colour description, and a first frame carrying the photo's
// EXIF tags (its orientation the file's display transform when it has
// one). The sections read it as they read a probed one.
#include <filesystem>
#include <optional>

#include "app/core/json.h"
#include "app/info/images/heif_boxes.h"
#include "app/info/images/heif_probe.h"

namespace vesk {

Json heif_document(const std::filesystem::path& path, const HeifFacts& facts, const std::optional<HeifPrimary>& boxes);

// The EXIF tags of a HEIF picture, "Orientation" replaced by the one its
// display transform gives when it has one (a decoder applies the transform,
// not the tag).
Json heif_exif_tags(const std::string& exif_block, const std::optional<HeifPrimary>& boxes);

}  // namespace vesk

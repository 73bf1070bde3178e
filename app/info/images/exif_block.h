#pragma once
// The EXIF block of a photo (a TIFF structure: IFD0 with its Exif and GPS
// directories), wherever the container keeps it: a JPEG's APP1 segment, a
// PNG's eXIf chunk, a WebP's EXIF chunk, a JPEG 2000 uuid box, a TIFF or
// DNG file itself, or the Exif item of a HEIF/AVIF file (handed in). The
// tags come out named and written as the media prober names and writes a
// JPEG's, so the photo metadata rows read them alike: IFD0 and Exif tags
// by their standard names (the few the prober knows by number alone as
// "0xA434"), GPS tags as "GPSLatitude", values as text ("1:250",
// "48:1, 51:1, 3013:100", "400").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/info/images/image_bytes.h"

namespace vesk {

// The block's bytes are read from at most this many bytes of a container.
inline constexpr uint64_t kExifContainerPrefixBytes = uint64_t{64} * 1024 * 1024;
inline constexpr std::size_t kExifBlockMaxBytes = std::size_t{4} * 1024 * 1024;

// The tags of a TIFF structure starting at byte 0 of `data` (an "Exif\0\0"
// prefix is skipped); an empty map when it holds none. Never throws.
Json exif_tags_of(std::string_view data);

// The EXIF block a container holds, by the container's signature; nullopt
// when it has none or is no such container.
std::optional<std::string> container_exif_block(ImagePrefix& data);

// The tags of the file's EXIF block (container_exif_block, then
// exif_tags_of); an empty map when it has none or cannot be read.
Json container_exif_tags(const std::filesystem::path& path);

// The EXIF orientation (1..8) among tags of either naming; nullopt when absent
// or out of range.
std::optional<int> exif_orientation(const Json& tags);

}  // namespace vesk

#pragma once
// Headers of TIFF-based camera RAW files (Sony ARW): the photo tags of IFD0
// and of the Exif IFD, the raw image's size and bit depth, the orientation
// and where the largest embedded JPEG preview lies. No image data is
// decoded; only the first megabyte of the file is read.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/json.h"
#include "app/info/images/image_bytes.h"

namespace vesk {

// Lower-case extension (with its dot) to the format label shown.
extern const std::map<std::string, std::string> kMediaInfoRawTiffFormats;

struct RawTiffInfo {
  // "Make", "Model", "Software", "Artist", "Copyright", then "ExifIFD/..."
  // tags, each a text or an integer; empty values are left out.
  Json tags = Json::object();
  Json width;  // decoded value (an integer for SHORT and LONG fields) or null
  Json height;
  Json bit_depth;                                        // first BitsPerSample of the raw image, or null
  int orientation = 1;                                   // 1..8
  std::optional<std::pair<uint64_t, uint64_t>> preview;  // (offset, length) of the JPEG
};

// A header laid out so badly that it cannot be read as TIFF at all (an IFD0
// offset cut off, an IFD pointer or preview location written as text).
struct RawTiffError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr uint64_t kRawTiffPrefixBytes = uint64_t{1024} * 1024;

// nullopt when the file cannot be read, is not TIFF or has an empty IFD0;
// throws RawTiffError on the malformed layouts above.
std::optional<RawTiffInfo> raw_tiff_info(const std::filesystem::path& path, uint64_t max_bytes = kRawTiffPrefixBytes);
std::optional<RawTiffInfo> raw_tiff_info_of(ImagePrefix& data);

// The largest embedded JPEG, with a small EXIF segment carrying the RAW
// file's orientation inserted after its SOI when that is not 1; nullopt
// when there is none or it does not start like a JPEG.
std::optional<ByteString> raw_tiff_preview_jpeg(const std::filesystem::path& path);
// The 36-byte APP1 segment holding one Orientation tag (little-endian TIFF).
ByteString exif_orientation_segment(int orientation);

}  // namespace vesk

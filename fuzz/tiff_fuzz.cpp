// RAW TIFF header reader; the tags it collects go through the photo
// metadata rows. Only the reader's own error for malformed layouts may escape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/photo_metadata.h"
#include "app/info/images/raw_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix prefix = vesk::ImagePrefix::of_memory(bytes, vesk::kRawTiffPrefixBytes);
  try {
    std::optional<vesk::RawTiffInfo> info = vesk::raw_tiff_info_of(prefix);
    if (info) (void)vesk::media_info_image_metadata(info->tags);
  } catch (const vesk::RawTiffError&) {
  }
  return 0;
}

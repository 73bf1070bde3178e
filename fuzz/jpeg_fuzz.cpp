// JPEG segment reader: any bytes give a record or nothing, never a read
// past the buffer; the profile it finds goes through the ICC reader too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/icc_profile.h"
#include "app/info/images/image_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix prefix = vesk::ImagePrefix::of_memory(bytes, vesk::kJpegPrefixBytes);
  std::optional<vesk::JpegInfo> info = vesk::jpeg_info_of(prefix);
  if (info && info->icc) (void)vesk::media_info_icc_name(*info->icc);
  return 0;
}

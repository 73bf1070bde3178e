// PNG chunk readers, with the capped inflate of embedded profiles.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/icc_profile.h"
#include "app/info/images/image_png.h"

// Each reader gets its own prefix over the same bytes, so the transparency check starts from a
// fresh object and runs even when the first reader found no PNG information.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix info_prefix = vesk::ImagePrefix::of_memory(bytes);
  std::optional<vesk::PngInfo> info = vesk::png_info_of(info_prefix);
  if (info && info->icc) (void)vesk::media_info_icc_name(*info->icc);
  vesk::ImagePrefix trns_prefix = vesk::ImagePrefix::of_memory(bytes);
  (void)vesk::png_has_trns_of(trns_prefix);
  return 0;
}

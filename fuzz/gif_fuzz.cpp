// GIF block readers: frame walk and first-image transparency.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/image_gif.h"

// Runs both GIF readers on the same input, each through a prefix built with its own size constant.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix info_prefix = vesk::ImagePrefix::of_memory(bytes, vesk::kGifInfoPrefixBytes);
  (void)vesk::gif_info_of(info_prefix);
  // A separate prefix, as the transparency reader has its own limit.
  vesk::ImagePrefix alpha_prefix = vesk::ImagePrefix::of_memory(bytes, vesk::kGifTransparencyPrefixBytes);
  (void)vesk::gif_has_transparency_of(alpha_prefix);
  return 0;
}

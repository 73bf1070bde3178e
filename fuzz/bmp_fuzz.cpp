// BMP header reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/image_bmp.h"

// Hands the raw input, viewed in place, to the header reader; the result is dropped, so only
// failures count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix prefix = vesk::ImagePrefix::of_memory(bytes, 54);
  (void)vesk::bmp_info_of(prefix);
  return 0;
}

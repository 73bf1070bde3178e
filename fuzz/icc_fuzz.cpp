// ICC profile name reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/icc_profile.h"

// Passes the input straight to the profile name reader, with no container around it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vesk::media_info_icc_name(bytes);
  return 0;
}

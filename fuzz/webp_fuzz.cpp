// WebP container reader, including the frames inside ANMF chunks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/icc_profile.h"
#include "app/info/images/image_webp.h"

// Nothing here checks the result, so a run fails only by a crash, an escaped exception or a
// sanitizer report; the profile name is tried only when a profile was found.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix prefix = vesk::ImagePrefix::of_memory(bytes, vesk::kWebpPrefixBytes);
  std::optional<vesk::WebpInfo> info = vesk::webp_info_of(prefix);
  if (info && info->icc) (void)vesk::media_info_icc_name(*info->icc);
  return 0;
}

// What a picture declares before any decoder sees it (PNG, JPEG, WebP, GIF,
// BMP, TIFF, HEIF boxes), and the decoding budget's answers for it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/details/picture_budget.h"
#include "app/info/images/heif_boxes.h"
#include "app/info/images/picture_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix prefix = vesk::ImagePrefix::of_memory(bytes);
  if (std::optional<vesk::PictureHeader> header = vesk::picture_header_of(prefix)) {
    (void)vesk::picture_decode_place(*header);
    (void)vesk::child_picture_decoder_options(*header, 320);
    (void)vesk::too_large_picture_text(*header);
  }
  vesk::ImagePrefix again = vesk::ImagePrefix::of_memory(bytes);
  if (std::optional<vesk::HeifPrimary> primary = vesk::heif_primary_of(again))
    (void)vesk::heif_transform_orientation(primary->transform);
  return 0;
}

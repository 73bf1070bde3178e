// The EXIF block of any container, read as the Media Info rows read it: the
// block found by the container's signature, its tags, and the photo
// metadata rows of those tags (also of the input taken as a block itself).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/info/images/exif_block.h"
#include "app/info/images/photo_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vesk::ImagePrefix prefix = vesk::ImagePrefix::of_memory(bytes);
  if (std::optional<std::string> block = vesk::container_exif_block(prefix))
    (void)vesk::media_info_image_metadata(vesk::exif_tags_of(*block));
  vesk::Json tags = vesk::exif_tags_of(bytes);
  (void)vesk::exif_orientation(tags);
  (void)vesk::media_info_image_metadata(tags);
  return 0;
}

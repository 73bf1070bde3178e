// gallery-dl's output on arbitrary bytes: the preview dump of any JSON and the
// simulation lines of any text. No crash, no hang, and records that keep
// their own invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/jobs/gallery/gallery_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)vesk::jobs::gallery_item_count(text);
  (void)vesk::jobs::is_gallery_sign_in_error(text);
  vesk::Json dump = vesk::Json::parse(text, nullptr, false);
  if (dump.is_discarded()) return 0;
  (void)vesk::jobs::gallery_dump_login_wall(dump);
  vesk::Json record = vesk::jobs::gallery_preview_from_dump(dump);
  size_t images = record["imageUrls"].size(), videos = record["videoUrls"].size();
  if (record["count"] != images + videos) std::abort();
  if (record["imageSpecs"].size() != images || record["imageCount"] != images || record["videoCount"] != videos)
    std::abort();
  if (record["mediaUrls"].size() > 4 || record["imageNums"].size() > images || record["videoNums"].size() > videos)
    std::abort();
  return 0;
}

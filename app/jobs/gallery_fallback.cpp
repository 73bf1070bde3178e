#include "app/jobs/gallery_fallback.h"

namespace vesk::jobs {

// No gallery-dl fallback yet: no link is taken for one, and a confirmed
// gallery downloads nothing.
bool _try_gallery_dl_fallback(JobEngine&, const std::string&, const std::vector<std::string>&,
                              const GalleryFallbackOptions&) {
  return false;
}

bool is_gallery_dl_capable_domain(const std::optional<std::string>&) { return false; }

}  // namespace vesk::jobs

/*
 * Picks the font file to draw with: the wanted one if present, else a substitute from the same
 * folder. The wanted file's name selects a row of a fixed table, whose names are tried in order
 * until one is a regular file. A name without a row gives nothing.
 */
#include "app/previews/sheet_face_fallback.h"

#include <string_view>
#include <system_error>
#include <vector>

#include "app/core/logger.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

struct FaceFallbacks {
  std::string_view face;
  std::vector<std::string_view> nearest;  // nearest first
};

// Width gives way before weight: a bold stays bold while it can.
const std::vector<FaceFallbacks>& face_fallbacks() {
  static const std::vector<FaceFallbacks> kFallbacks{
      {"DejaVuSansCondensed-Bold.ttf", {"DejaVuSans-Bold.ttf", "DejaVuSansCondensed.ttf", "DejaVuSans.ttf"}},
      {"DejaVuSansCondensed.ttf", {"DejaVuSans.ttf", "DejaVuSansCondensed-Bold.ttf", "DejaVuSans-Bold.ttf"}},
      {"DejaVuSans-Bold.ttf", {"DejaVuSansCondensed-Bold.ttf", "DejaVuSans.ttf", "DejaVuSansCondensed.ttf"}},
      {"DejaVuSans.ttf", {"DejaVuSansCondensed.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed-Bold.ttf"}},
  };
  return kFallbacks;
}

}  // namespace

std::optional<fs::path> present_sheet_face(const fs::path& wanted) {
  // With ec passed, a failed file check returns false instead of throwing, so a path that cannot
  // be examined counts as absent.
  std::error_code ec;
  if (fs::is_regular_file(wanted, ec)) return wanted;
  const std::string name = wanted.filename().string();
  for (const FaceFallbacks& entry : face_fallbacks()) {
    if (entry.face != name) continue;
    // With only DejaVuSans.ttf beside a missing DejaVuSansCondensed-Bold.ttf, the first two
    // candidates fail and the third is returned.
    for (std::string_view near_face : entry.nearest) {
      fs::path candidate = wanted.parent_path() / near_face;
      if (!fs::is_regular_file(candidate, ec)) continue;
      app_log().warning("Contact sheet font " + name + " not found; drawing with " + std::string(near_face));
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace vesk

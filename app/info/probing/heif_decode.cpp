/*
 * Decodes HEIF pictures by running heif-convert into a private folder, and separately works out
 * the filter that turns the picture upright. The filter comes from the source's own boxes and EXIF
 * tags, not from the PNG.
 */
#include "app/info/probing/heif_decode.h"

#include "app/core/ignore_error.h"
#include "app/core/text.h"
#include "app/info/images/exif_block.h"
#include "app/info/images/heif_boxes.h"
#include "app/info/probing/stream_probe.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

bool has_heif_name(const fs::path& path) {
  std::string name = to_lower_ascii(path.string());
  return ends_with(name, ".heic") || ends_with(name, ".heif") || ends_with(name, ".hif");
}

std::optional<DecodedHeif> decode_heif(const fs::path& source, std::chrono::milliseconds limit) {
  std::optional<fs::path> tool = process::which(get_binary_path("heif-convert"));
  if (!tool) return std::nullopt;
  try {
    // Leaving by any path other than the successful return destroys this object, and the folder
    // with any partial PNG goes with it.
    DecodedHeif decoded{PrivateTempDir("vesk_heif_"), {}};
    decoded.png = decoded.folder.path() / "source.png";
    process::RunResult run =
        process::run_capture({tool->string(), media_input_arg(source), decoded.png.string()}, limit);
    std::error_code ec;
    // On an error file_size returns the largest possible value, which passes the size test, so ec
    // has to be checked after it.
    if (!run.timed_out && run.exit_code == 0 && fs::is_regular_file(decoded.png, ec) &&
        fs::file_size(decoded.png, ec) > 0 && !ec)
      return decoded;
  } catch (...) {
    ignore_error("a HEIF that heif-convert cannot decode has no decoded copy");
  }
  return std::nullopt;
}

std::string heif_orientation_filter(const fs::path& source) {
  std::optional<HeifPrimary> boxes = read_heif_primary(source);
  // The decoder has already applied such a transform; a filter from EXIF would turn the picture
  // twice.
  if (boxes && boxes->has_transform) return "";
  switch (exif_orientation(container_exif_tags(source)).value_or(1)) {
    case 2: return "hflip";
    case 3: return "hflip,vflip";
    case 4: return "vflip";
    case 5: return "transpose=cclock_flip";
    case 6: return "transpose=clock";
    case 7: return "transpose=clock_flip";
    case 8: return "transpose=cclock";
    default: return "";
  }
}

}  // namespace vesk

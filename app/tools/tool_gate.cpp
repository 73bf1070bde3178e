#include "app/tools/tool_gate.h"

#include <filesystem>
#include <string>

#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/tools/binaries.h"

namespace vesk {

bool bins_linux_requis() {
  if (!is_packaged_build()) return false;
  for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp", "gallery-dl"}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(get_binary_path(tool), ec)) return true;
  }
  return false;
}

void lancer_installation_bin() {
  app_log().warning("The tool installer is not part of this build; install ffmpeg, yt-dlp and gallery-dl "
                    "with the system's package manager");
}

void maj_bins_linux_en_arriere_plan(double /*delay_s*/) {}

}  // namespace vesk

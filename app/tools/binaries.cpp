#include "app/tools/binaries.h"

#include "app/core/folders.h"
#include "platform/plateforme_process.h"

namespace vesk {

std::string get_binary_path(const std::string& name) {
  // Test overrides, then the system's tools on PATH.
  if (name == "yt-dlp") {
    if (std::string v = env_or_empty("VESK_YTDLP_BIN"); !v.empty()) return v;
  } else if (name == "gallery-dl") {
    if (std::string v = env_or_empty("VESK_GALLERY_DL_BIN"); !v.empty()) return v;
  }
  if (auto found = plateforme_process::which(name)) return found->string();
  return name;
}

}  // namespace vesk

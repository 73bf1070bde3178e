/*
 * Logs one warning that names the tools to install by hand, then returns immediately.
 */
#include "app/tools/tool_gate.h"

#include "app/core/logger.h"

namespace vesk {

void lancer_installation_bin() {
  app_log().warning("The tool installer window is not part of this build; install ffmpeg, yt-dlp and gallery-dl "
                    "with the system's package manager");
}

}  // namespace vesk

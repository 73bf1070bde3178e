// The external tools' page commands and the checks the self-update makes
// around tool updates; the work lives in app/tools.
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"
#include "app/tools/tool_update_commands.h"

namespace vesk {

// None of these commands takes parameters. The name update_binaries is wider than its handler,
// which calls the yt-dlp update alone; gallery-dl has its own command.
void add_tool_commands(CommandRegistry& registry) {
  registry.add({"update_binaries", {}, [](Backend&, const CommandArgs&) { return update_ytdlp_command(); }});
  registry.add({"get_ytdlp_version", {}, [](Backend&, const CommandArgs&) { return ytdlp_version_command(); }});
  registry.add({"update_gallery_dl", {}, [](Backend&, const CommandArgs&) { return update_gallery_dl_command(); }});
  registry.add(
      {"get_gallery_dl_version", {}, [](Backend&, const CommandArgs&) { return gallery_dl_version_command(); }});
}

// The periodic pass, the update hooks and the page's update status all read the times through this
// method, so they agree on when a tool was last checked.
std::vector<std::pair<std::string, std::optional<LocalDateTime>>> Backend::tool_update_last_checks() {
  return update_last_checks();
}

bool Backend::tool_update_job_running() {
  return update_job_running([this] {
    // The handle is kept in a local, so the null test and the running() call concern the same
    // process. No child yet means not running.
    jobs::ProcHandle p = jobs.record().child();
    return p && p->running();
  });
}

std::optional<std::string> Backend::gallery_dl_version(const std::optional<std::filesystem::path>& gdl_path) {
  return read_gallery_dl_version(gdl_path);
}

}  // namespace vesk

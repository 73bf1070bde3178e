// The job engine's page commands.
#include "app/extension/default_app.h"
#include "app/jobs/open_outputs.h"
#include "app/shell/backend.h"

namespace vesk {

Json Backend::cancel_download() { return jobs.cancel_download(); }
Json Backend::pause_download() { return jobs.pause_download(); }
Json Backend::resume_download() { return jobs.resume_download(); }

Json Backend::open_file(const Json& path, const Json& alternates) {
  std::optional<std::string> p;
  if (path.is_string()) p = path.get<std::string>();
  else if (!path.is_null()) return Json{{"ok", false}, {"code", "OPEN_FAILED"}, {"message", "path must be a text"}};
  return _open_with_default_app(p, alternates);
}

Json Backend::open_file_location(const Json& path) { return jobs::open_file_location(path); }

}  // namespace vesk

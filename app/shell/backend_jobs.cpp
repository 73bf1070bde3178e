// The job engine's page commands.
#include "app/extension/default_app.h"
#include "app/jobs/engine/open_outputs.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

// A path that is not a text (nor null) is answered in the opener's own form.
Json open_file(const Json& path, const Json& alternates) {
  // A null path leaves p unset and still goes to open_with_default_app along with the alternates.
  // Other values that aren't text, such as 5 or a list, stop here with OPEN_FAILED.
  std::optional<std::string> p;
  if (path.is_string()) p = path.get<std::string>();
  else if (!path.is_null()) return Json{{"ok", false}, {"code", "OPEN_FAILED"}, {"message", "path must be a text"}};
  return open_with_default_app(p, alternates);
}

}  // namespace

void add_job_commands(CommandRegistry& registry) {
  using enum ParamType;
  // These three commands take no job identifier: they act on the backend's one shared jobs object
  // and hand its answer back unchanged.
  registry.add({"cancel_download", {}, [](Backend& b, const CommandArgs&) { return b.jobs.cancel_download(); }});
  registry.add({"pause_download", {}, [](Backend& b, const CommandArgs&) { return b.jobs.pause_download(); }});
  registry.add({"resume_download", {}, [](Backend& b, const CommandArgs&) { return b.jobs.resume_download(); }});
  // Both are declared Any so that open_file can answer an odd path itself; alternates may be left
  // out and then arrives as null.
  registry.add({"open_file", {{"path", Any}, {"alternates", Any, nullptr}}, [](Backend&, const CommandArgs& a) {
                  return open_file(a.any("path"), a.any("alternates"));
                }});
  registry.add({"open_file_location", {{"path", Any}}, [](Backend&, const CommandArgs& a) {
                  return jobs::open_file_location(a.any("path"));
                }});
}

}  // namespace vesk

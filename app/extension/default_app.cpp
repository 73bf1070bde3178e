#include "app/extension/default_app.h"

#include <chrono>
#include <filesystem>

#include "app/core/threads.h"
#include "app/jobs/engine/open_outputs.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;
namespace pp = process;

namespace {

// How long xdg-open has to refuse. A desktop hands the file over and xdg-open
// ends at once; without one it may run the application itself and stay until
// that closes, which counts as opened.
constexpr auto kOpenerVerdictWait = std::chrono::seconds(2);

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

Json not_found() {
  return Json{{"ok", false}, {"code", "NOT_FOUND"}, {"message", "File not found. It may have been moved or deleted."}};
}

}  // namespace

Json open_with_default_app(const std::optional<std::string>& path, const Json& alternates) {
  try {
    std::string chosen = path.value_or("");
    if (!is_file(chosen) && alternates.is_array()) {
      for (const auto& alt : alternates)
        if (alt.is_string() && is_file(alt.get<std::string>())) {
          chosen = alt.get<std::string>();
          break;
        }
    }
    if (chosen.empty()) return not_found();
    std::string target = fs::absolute(chosen).string();
    bool folder = false;
    if (!is_file(chosen)) {
      fs::path parent = fs::path(target).parent_path();
      std::error_code ec;
      if (parent.empty() || !fs::is_directory(parent, ec)) return not_found();
      target = parent.string();
      folder = true;
    }
    pp::SpawnOptions o;
    o.argv = {"xdg-open", target};
    o.stdout_mode = pp::Output::Inherit;
    o.stderr_mode = pp::Output::Inherit;
    o.new_session = true;
    o.outlives_app = true;
    std::shared_ptr<pp::ChildProcess> child = pp::ChildProcess::spawn(o);
    if (std::optional<int> status = child->wait_for(kOpenerVerdictWait)) {
      // The file is gone and its folder could not be shown: that it is gone
      // is what the user needs to hear, not what the desktop lacks.
      if (*status != 0 && folder) return not_found();
      if (*status != 0) return Json{{"ok", false}, {"code", "OPEN_FAILED"}, {"message", jobs::opener_refusal(*status)}};
    } else {
      start_detached("xdg-open", [child] { child->wait(); });  // reaped in the background
    }
    Json result{{"ok", true}};
    if (folder) result["fallback"] = "folder";
    return result;
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"code", "OPEN_FAILED"}, {"message", e.what()}};
  }
}

}  // namespace vesk

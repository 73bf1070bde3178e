/*
 * Shows a job's output in the desktop's file manager through xdg-open and reports the result as a
 * JSON record. The path is checked first, then the opener is started and waited for, so the caller
 * blocks until it ends. Exceptions become an error record instead of reaching the caller.
 */
#include "app/jobs/engine/open_outputs.h"

#include <filesystem>

#include "platform/process.h"

namespace vesk::jobs {

namespace fs = std::filesystem;
namespace pp = process;

Json open_file_location(const Json& path) {
  try {
    if (path.is_null() || (path.is_string() && path.get<std::string>().empty()))
      return Json{{"ok", false}, {"error", "Empty path"}};
    // Null and empty text have already been answered; a number such as 5 throws here and comes
    // back as the record's "error" text.
    if (!path.is_string()) throw std::invalid_argument("path must be a text, not " + std::string(path.type_name()));
    fs::path target = fs::absolute(path.get<std::string>());
    // With an error code, a failed existence test reads as "not there" instead of throwing.
    std::error_code ec;
    if (!fs::exists(target, ec)) {
      if (!fs::exists(target.parent_path(), ec)) return Json{{"ok", false}, {"error", "Path does not exist"}};
      target = target.parent_path();
    }
    pp::SpawnOptions o;
    o.argv = {"xdg-open", target.parent_path().string()};
    o.stdout_mode = pp::Output::Inherit;
    o.stderr_mode = pp::Output::Inherit;
    o.outlives_app = true;  // the file manager it may become is the desktop's
    // A desktop that cannot show the folder must not read as success.
    if (int status = pp::ChildProcess::spawn(o)->wait(); status != 0)
      return Json{{"ok", false}, {"error", opener_refusal(status)}};
    return Json{{"ok", true}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  }
}

std::string opener_refusal(int status) {
  // Status 4 and unlisted ones share the general wording; the number stays in the message to tell
  // them apart.
  std::string why = status == 3   ? "it has no application for this"
                    : status == 2 ? "the item is not there"
                                  : "the opening failed";
  return "The desktop refused (" + why + "; xdg-open ended with status " + std::to_string(status) + ")";
}

}  // namespace vesk::jobs

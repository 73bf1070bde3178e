/*
 * Runs a Python installer script in a child process to register or remove the browser bridge, and
 * turns its output into a result. Both public functions go through run_script, which starts
 * python3 with the harness text and collects one JSON value per finished step plus at most one
 * error. Steps and error can both be present, so callers use the finished steps first and only
 * then treat the error as failure. Exceptions derived from std::exception end inside the public
 * functions, as a log line and an empty result or as the error field.
 */
#include "app/extension/bridge_registration.h"

#include <cstdlib>

#include "app/core/folders.h"
#include "app/core/json_parse.h"
#include "app/core/logger.h"
#include "app/core/program_path.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Loads the installer as the module "_vesk_install_bridge" and runs one
// operation; each step's result is one JSON line on stdout, a failure the
// error's text as the last line on stderr.
constexpr const char* kHarness = R"PY(
import importlib.util, json, sys
def line(value):
    try:
        plain = json.loads(json.dumps(value))
    except (TypeError, ValueError):
        plain = str(value)
    print(json.dumps({"value": plain, "text": str(value), "true": bool(value)}), flush=True)
try:
    spec = importlib.util.spec_from_file_location("_vesk_install_bridge", sys.argv[1])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    if sys.argv[2] == "install":
        line(module.install_linux(sys.argv[3], sys.argv[4]))
        line(module.install_firefox_xpi_linux(sys.argv[5]))
    else:
        line(module.uninstall_linux())
        line(module.uninstall_firefox_xpi_linux())
except BaseException as e:
    sys.stderr.write("\n" + str(e) + "\n")
    sys.exit(1)
)PY";

// An empty path counts as not given.
fs::path default_bridge_dir(const std::optional<fs::path>& bridge_dir) {
  if (bridge_dir && !bridge_dir->empty()) return *bridge_dir;
  return app_folders().base_dir / "bridge";
}

// Inside an AppImage the running program's own path lies in a temporary mount that disappears at
// exit, so the image file named by APPIMAGE is preferred. An empty variable is ignored.
std::string default_app_exe() {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage) return appimage;
  return own_program_path().string();
}

// Trimming comes first because the harness ends its message with a newline, which would otherwise
// make the last line empty: "warning\nboom\n" gives "boom".
std::string last_line(const std::string& text) {
  std::string trimmed = trim(text);
  auto at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

struct ScriptRun {
  std::vector<Json> steps;  // {"value", "text", "true"} per finished step
  std::optional<std::string> error;
};

ScriptRun run_script(const fs::path& dir, std::vector<std::string> args) {
  fs::path script = dir / "install_bridge.py";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return {{}, "No such file or directory: '" + script.string() + "'"};
  // With -c, Python's sys.argv[0] is "-c", so the script path lands in sys.argv[1], the operation
  // in sys.argv[2] and the install arguments in 3 to 5. The order here and in the harness must
  // change together.
  std::vector<std::string> argv{"python3", "-c", kHarness, script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  process::RunResult run = process::run_capture(argv, std::chrono::seconds(60));
  ScriptRun out;
  for (const auto& text : split_lines_unicode(run.out)) {
    if (!text.empty()) out.steps.push_back(parse_json_exact(text));
  }
  // A timeout is reported as such whatever the exit code says. Steps that finished earlier are
  // kept, since the harness flushes each line as it prints it.
  if (run.timed_out) out.error = "the installer did not finish in time";
  else if (run.exit_code != 0) out.error = last_line(run.err);
  return out;
}

}  // namespace

std::optional<Json> install_bridge_linux(const std::optional<fs::path>& bridge_dir,
                                         const std::optional<std::string>& app_exe) {
  fs::path dir = default_bridge_dir(bridge_dir);
  try {
    std::string exe = app_exe && !app_exe->empty() ? *app_exe : default_app_exe();
    fs::path xpi = dir.parent_path() / "extension-firefox" / "vesk.xpi";
    ScriptRun run = run_script(dir, {"install", (dir / "vesk_bridge").string(), exe, xpi.string()});
    // Finished steps are logged before the error is thrown, so the log shows how far a partly
    // failed installation got.
    if (!run.steps.empty()) {
      app_log().info("[bridge] installe pour : " + run.steps[0].value("text", std::string()));
    }
    if (run.steps.size() > 1 && run.steps[1].value("true", false)) {
      app_log().info("[bridge] extension Firefox deposee : " + run.steps[1].value("text", std::string()));
    }
    if (run.error) throw std::runtime_error(*run.error);
    // Both steps print a line, so a clean exit with fewer than two lines still counts as failure.
    if (run.steps.size() < 2) throw std::runtime_error("the installer gave no answer");
    return run.steps[0]["value"];
  } catch (const std::exception& e) {
    app_log().error(std::string("[bridge] installation Linux echouee : ") + e.what());
    return std::nullopt;
  }
}

BridgeRemoval uninstall_bridge_linux(const std::optional<fs::path>& bridge_dir) {
  BridgeRemoval out;
  try {
    ScriptRun run = run_script(default_bridge_dir(bridge_dir), {"uninstall"});
    // Appends one step's items to the result; an answer that is not a list adds nothing. A label
    // opens a parenthesis that is closed here: "bridge (" with item "chrome" gives "bridge
    // (chrome)", while an empty label leaves the item bare.
    auto items = [&](std::size_t step, const std::string& label) {
      const Json& value = run.steps[step]["value"];
      if (!value.is_array()) return;
      for (const auto& item : value) {
        std::string text = item.is_string() ? item.get<std::string>() : item.dump();
        out.removed.push_back(label.empty() ? text : label + text + ")");
      }
    };
    if (!run.steps.empty()) items(0, "bridge (");
    if (run.steps.size() > 1) items(1, "");
    // Thrown only after the items are collected, so the caller receives both what was removed and
    // why the rest was not.
    if (run.error) throw std::runtime_error(*run.error);
    if (run.steps.size() < 2) throw std::runtime_error("the installer gave no answer");
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace vesk

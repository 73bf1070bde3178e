// The self-update's page commands, the periodic update loop and the install
// of a ready AppImage; the work lives in app/update.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/packaged_build.h"
#include "app/core/threads.h"
#include "app/core/user_settings.h"
#include "app/extension/extension_update.h"
#include "app/shell/backend.h"
#include "app/shell/page_commands.h"
#include "app/shell/window_shell.h"
#include "app/telemetry/telemetry_session.h"
#include "app/tools/binaries.h"
#include "app/update/appimage_install.h"
#include "app/update/tool_update_checks.h"
#include "app/update/update_check.h"
#include "app/update/update_loop.h"
#include "app/update/update_settings.h"
#include "app/update/updated_notice.h"
#include "platform/process.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr auto kQuitDelay = std::chrono::milliseconds(1500);

// A variable that is set but empty counts as not set.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// {"ok": true, ...snapshot}
Json with_ok(const Json& snapshot) {
  // "ok" goes in first and the snapshot is copied over it, so a key of the same name in the
  // snapshot would win.
  Json j = Json{{"ok", true}};
  for (const auto& [key, value] : snapshot.items()) j[key] = value;
  return j;
}

// The steps are taken now, but the busy test and the last check times are asked for at each call.
// Both hooks hold a reference to the backend, which must outlive them.
ToolUpdateHooks tool_hooks(Backend& b) {
  ToolUpdateHooks hooks;
  hooks.busy = [&b] { return b.tool_update_job_running(); };
  hooks.steps = tool_update_steps();
  hooks.last_checks = [&b] { return b.tool_update_last_checks(); };
  return hooks;
}

// Null or any other value that is not an array gives an empty list. An element that is not a text
// is kept as its JSON text instead of throwing: ["yt-dlp", 5] gives "yt-dlp" and "5".
std::vector<std::string> component_names(const Json& value) {
  std::vector<std::string> names;
  if (!value.is_array()) return names;
  for (const Json& v : value) names.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  return names;
}

// The order matters: the image is replaced first, and only when that succeeded are the telemetry
// session ended, the notice written, the new image started, the download removed and the quit
// requested.
Json install_app_update(Backend& b) {
  // A copy of the record, so the status, path and version used below belong together even if a
  // check changes the record meanwhile.
  AppUpdateRecord r = b.app_update.record();
  std::error_code ec;
  // The file is looked for again because it may have gone since the download. After a successful
  // install removed it, a second call ends here even while the status still says "ready".
  if (r.status != "ready" || !r.path || r.path->empty() || !fs::is_regular_file(*r.path, ec))
    return Json{{"ok", false}, {"error", "No update is ready."}};
  // The AppImage runtime sets this variable to the path of the running image, which is the file to
  // replace. Without it there is no target.
  const char* appimage = std::getenv("APPIMAGE");
  if (!appimage || !*appimage) return Json{{"ok", false}, {"error", "Updates install from the setup on this system."}};
  std::vector<std::string> relaunch;
  try {
    // A failure returns before any later step, so no notice is written and this function does not
    // remove the download, which leaves a retry possible.
    relaunch = install_appimage_update(*r.path, appimage);
  } catch (const std::exception& e) {
    app_log().error(std::string("install_app_update (AppImage) failed: ") + e.what());
    return Json{{"ok", false},
                {"error", "Couldn't replace Vesk in its folder. Download it again from " + app_website() + "."}};
  }
  telemetry_end(app_folders().documents_dir, false);
  // Written before the quit, so the next start can find it through take_updated_notice. A record
  // without a version gives an empty text.
  write_updated_notice(r.version.value_or(""));
  try {
    if (b.start_relaunch) b.start_relaunch(relaunch);
  } catch (...) {
  }
  // The image is already in place, so a download that cannot be deleted must not turn the install
  // into a failure; the error code form does not throw.
  fs::remove(*r.path, ec);
  if (b.quit_after_install) b.quit_after_install();
  return Json{{"ok", true}, {"restarting", true}};
}

}  // namespace

// The page follows the check through onAppUpdate, which gets a snapshot whenever the check reports
// a change; the returned text is the outcome for the caller. The extension hooks are set in a
// packaged build only and stay empty otherwise.
std::string Backend::run_app_update_check(bool download) {
  UpdateCheckOptions options;
  options.download = download;
  options.on_change = [this](const Json& snapshot) { call_react_callback("onAppUpdate", {snapshot}); };
  if (is_packaged_build()) {
    fs::path ext_dir = app_folders().base_dir / "extension";
    // The folder is captured by value because the hooks are used after this block has ended, when
    // the local no longer exists.
    options.restore_extension = [ext_dir](const fs::path& dest_dir) { restore_extension_update(dest_dir, ext_dir); };
    options.update_extension = [ext_dir](const Json& payload, const fs::path& dest_dir, const UpdateOpener& opener,
                                         const std::string& origin) {
      run_extension_update(payload, dest_dir, ext_dir, opener, origin);
    };
  }
  // The qualifier is needed: inside the class the plain name would find this method and not the
  // free function.
  return vesk::run_app_update_check(app_update, options);
}

std::string Backend::auto_check_app_update() {
  AppPassInputs in;
  in.packaged = is_packaged_build();
  in.data_dir_set = env_set("VESK_DATA_DIR");
  in.appimage_set = env_set("APPIMAGE");
  in.checked_at = app_update.record().checked_at;
  // Seconds since the Unix epoch as a fraction, not whole seconds.
  in.now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The setting is read when the check runs, so a change made while the application is open counts
  // at the next pass. Its fallback is false, which asks for a check without a download.
  return vesk::auto_check_app_update(
      in, [this] { return run_app_update_check(read_setting_bool(settings_file_path(), "autoUpdateApp", false)); });
}

std::string Backend::auto_check_updates() {
  ToolPassInputs in;
  in.data_dir_set = env_set("VESK_DATA_DIR");
  // An override of either tool sets the one flag, so the pass cannot tell which of the two is
  // overridden.
  in.override_set = binary_override("yt-dlp").has_value() || binary_override("gallery-dl").has_value();
  in.last_checks = tool_update_last_checks();
  in.now = local_now();
  return auto_check_tool_updates(in, [this](const std::vector<std::string>& due) {
    return check_for_updates(tool_updates_running, tool_hooks(*this), due);
  });
}

// Sleeps on the calling thread, so it needs a thread of its own and must not be called from the
// one that serves the window. The hooks take the waits in seconds: 0.5 sleeps for half a second.
void Backend::auto_update_loop(double first_delay, double period, double busy_retry) {
  UpdateLoopHooks hooks;
  hooks.app_pass = [this] { return auto_check_app_update(); };
  hooks.tools_pass = [this] { return auto_check_updates(); };
  hooks.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
  vesk::auto_update_loop(hooks, first_delay, period, busy_retry);
}

void add_update_commands(CommandRegistry& registry) {
  using enum ParamType;
  registry.add({"get_app_version", {}, [](Backend& b, const CommandArgs&) {
                  std::optional<std::string> v = b.app_update.current_version();
                  return Json{{"ok", true}, {"version", v ? Json(*v) : Json(nullptr)}};
                }});
  registry.add(
      {"get_app_update_state", {}, [](Backend& b, const CommandArgs&) { return with_ok(b.app_update.snapshot()); }});
  registry.add({"take_updated_notice", {}, [](Backend& b, const CommandArgs&) {
                  std::optional<std::string> v = take_updated_notice(b.app_update.current_version());
                  return Json{{"ok", true}, {"version", v ? Json(*v) : Json(nullptr)}};
                }});
  registry.add({"check_app_update", {}, [](Backend& b, const CommandArgs&) {
                  // The old failure is cleared before the check starts. Done afterwards, it could
                  // wipe out a failure the new check had just recorded.
                  b.app_update.update([](AppUpdateRecord& r) {
                    if (r.status == "failed") r.status = "idle";
                  });
                  // The check runs on its own thread and the command answers at once with the
                  // present snapshot; later changes reach the page through onAppUpdate. Unlike the
                  // periodic pass, it asks for the download whatever the setting says.
                  start_detached("app update check", [&b] { b.run_app_update_check(true); });
                  return with_ok(b.app_update.snapshot());
                }});
  registry.add({"install_app_update", {}, [](Backend& b, const CommandArgs&) { return install_app_update(b); }});
  registry.add({"get_update_status", {}, [](Backend& b, const CommandArgs&) {
                  return tool_update_status(b.tool_update_last_checks());
                }});
  // Without components a null arrives, which component_names turns into an empty list.
  registry.add({"check_for_updates", {{"components", Any, Json(nullptr)}}, [](Backend& b, const CommandArgs& a) {
                  return check_for_updates(b.tool_updates_running, tool_hooks(b), component_names(a.any("components")));
                }});
}

// The defaults of a running application: the relaunch outlives this
// process in a session of its own; the quit goes through the tray's path.
void install_update_defaults(Backend& b) {
  b.start_relaunch = [](const std::vector<std::string>& argv) {
    process::SpawnOptions o;
    o.argv = argv;
    o.stdout_mode = process::Output::Inherit;
    o.stderr_mode = process::Output::Inherit;
    o.new_session = true;
    o.outlives_app = true;
    // Detached, so this process does not wait for the new one and can quit while it starts.
    process::ChildProcess::spawn(o)->detach();
  };
  b.quit_after_install = [] {
    // The wait happens on another thread, so install_app_update can return at once and its
    // "restarting" answer has 1.5 seconds to reach the page before the quit.
    start_detached("update quit", [] {
      std::this_thread::sleep_for(kQuitDelay);
      tray_quit();
    });
  };
}

}  // namespace vesk

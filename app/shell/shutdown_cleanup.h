#pragma once
// The clean-up after the GUI loop has ended: the telemetry session ends as a
// clean exit, then nothing the application started outlives it (the running
// job's process with its descendants, the login window's process, the native
// player, the image viewer's remote previews, the video server). Each step is
// guarded on its own; the job, login-window and player steps print their
// outcome in a "[Cleanup] " line.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vesk {

using ProcessHandle = std::shared_ptr<process::ChildProcess>;

struct ShutdownGraces {
  std::chrono::milliseconds job{2000};          // the job's process after SIGTERM
  std::chrono::milliseconds descendants{1000};  // all its descendants together
};

inline constexpr const char* kImageViewerReleaseReason = "fermeture";

struct ShutdownSteps {
  std::function<void()> telemetry_end;
  // The last job's process (null when none started) and its descendants.
  std::function<ProcessHandle()> job_proc;
  std::function<std::vector<process::ProcessId>(pid_t)> child_processes;
  // Ends the login windows still open; one "[Cleanup] " line for each.
  std::function<std::vector<std::string>()> stop_login_windows;
  std::function<void()> close_native_player;
  std::function<void(const std::string& reason)> release_remote_previews;
  std::function<void()> stop_video_server;
  std::function<void()> tray_remove_icon;         // Windows only: nothing here
  std::function<void()> cleanup_webview_zombies;  // Windows only: nothing here
  std::ostream* out = nullptr;
  ShutdownGraces graces;
};

void run_shutdown_cleanup(ShutdownSteps& steps);

}  // namespace vesk

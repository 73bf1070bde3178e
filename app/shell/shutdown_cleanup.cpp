/*
 * Ends what the application started, as a fixed sequence over callbacks the caller supplies. An
 * unset callback is skipped, except the child listing, which falls back to the platform's own. The
 * job, login, player, server and tray steps go through guarded(), so an exception in one does not
 * keep the next from running. The output stream must be set, as it is used without a test.
 */
#include "app/shell/shutdown_cleanup.h"

#include <exception>
#include <ostream>

#include "app/core/logger.h"
#include "app/core/threads.h"

namespace pp = vesk::process;

namespace vesk {
namespace {

// Runs one guarded step: a failure prints "<prefix><message>" (when a prefix
// is given) and the clean-up goes on.
void guarded(std::ostream& out, const char* error_prefix, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    if (error_prefix) out << error_prefix << current_exception_message() << std::endl;
  }
}

void job_step(ShutdownSteps& s) {
  ProcessHandle proc = s.job_proc ? s.job_proc() : nullptr;
  if (!proc || !proc->running()) return;
  // Listed while the job's process is held stopped: it starts none unlisted.
  std::vector<pp::ProcessId> children;
  {
    // The list has to be complete before terminate(): once the parent has ended, its children get
    // another parent and can no longer be found through its PID.
    pp::StoppedChild held(*proc);
    children = s.child_processes ? s.child_processes(proc->pid()) : pp::list_descendants(proc->pid());
    proc->terminate();
  }
  // With the default grace the process has 2000 ms to end before it is killed. Its listed
  // descendants follow with a limit of their own.
  if (!proc->wait_for(s.graces.job)) {
    proc->kill();
    proc->wait();
  }
  pp::terminate_listed(children, s.graces.descendants);
  *s.out << "[Cleanup] Active download/conversion process terminated (" << children.size() << " child(ren))."
         << std::endl;
}

void auth_step(ShutdownSteps& s) {
  if (!s.stop_login_windows) return;
  for (const std::string& line : s.stop_login_windows()) *s.out << line << std::endl;
}

void player_step(ShutdownSteps& s) {
  if (s.close_native_player) s.close_native_player();
  if (s.release_remote_previews) s.release_remote_previews(kImageViewerReleaseReason);
  *s.out << "[Cleanup] Native player window destroyed." << std::endl;
}

}  // namespace

void run_shutdown_cleanup(ShutdownSteps& s) {
  std::ostream& out = *s.out;
  app_log().info("Main window closed, starting shutdown cleanup");
  if (s.telemetry_end) s.telemetry_end();
  guarded(out, "[Cleanup] Error terminating active process: ", [&] { job_step(s); });
  guarded(out, "[Cleanup] Error terminating auth popup: ", [&] { auth_step(s); });
  guarded(out, "[Cleanup] Error destroying native player window: ", [&] { player_step(s); });
  // Without a prefix a failure here is swallowed and prints nothing.
  guarded(out, nullptr, [&] {
    if (s.stop_video_server) s.stop_video_server();
  });
  guarded(out, nullptr, [&] {
    if (s.tray_remove_icon) s.tray_remove_icon();
  });
  if (s.cleanup_webview_zombies) s.cleanup_webview_zombies();
  out.flush();
}

}  // namespace vesk

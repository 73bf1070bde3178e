#include "app/shell/shutdown_cleanup.h"

#include <signal.h>

#include <exception>
#include <fstream>
#include <ostream>
#include <thread>

#include "app/core/logger.h"

namespace pp = vesk::plateforme_process;

namespace vesk {
namespace {

std::string failure_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs one guarded step: a failure prints "<prefix><message>" (when a prefix
// is given) and the clean-up goes on.
void guarded(std::ostream& out, const char* error_prefix, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    std::string what = failure_text();
    if (error_prefix) out << error_prefix << what << std::endl;
  }
}

// Alive and not a zombie waiting for its parent.
bool still_running(const pp::ProcessId& p) {
  auto start = pp::process_start_time(p.pid);
  if (!start || *start != p.start_time) return false;
  std::ifstream in("/proc/" + std::to_string(p.pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

std::vector<pp::ProcessId> wait_listed(const std::vector<pp::ProcessId>& processes, std::chrono::milliseconds grace) {
  auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<pp::ProcessId> alive = processes;
  for (;;) {
    std::erase_if(alive, [](const pp::ProcessId& p) { return !still_running(p); });
    if (alive.empty() || std::chrono::steady_clock::now() >= deadline) return alive;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void job_step(ShutdownSteps& s) {
  ProcessHandle proc = s.job_proc ? s.job_proc() : nullptr;
  if (!proc || !proc->running()) return;
  std::vector<pp::ProcessId> children = s.child_processes ? s.child_processes(proc->pid()) : pp::list_descendants(proc->pid());
  stop_process(*proc, s.graces.job);
  stop_listed_processes(children, s.graces.descendants);
  *s.out << "[Cleanup] Active download/conversion process terminated (" << children.size() << " child(ren))."
         << std::endl;
}

void auth_step(ShutdownSteps& s) {
  if (!s.stop_login_windows) return;
  for (const std::string& line : s.stop_login_windows()) *s.out << line << std::endl;
}

void player_step(ShutdownSteps& s) {
  if (s.fermer_lecteur_natif) s.fermer_lecteur_natif();
  if (s.release_remote_previews) s.release_remote_previews(IMAGE_VIEWER_RELEASE_REASON);
  *s.out << "[Cleanup] Native player window destroyed." << std::endl;
}

}  // namespace

bool stop_process(pp::ChildProcess& proc, std::chrono::milliseconds grace) {
  if (!proc.running()) return false;
  proc.terminate();
  if (!proc.wait_for(grace)) {
    proc.kill();
    proc.wait();
  }
  return true;
}

void stop_listed_processes(const std::vector<pp::ProcessId>& processes, std::chrono::milliseconds grace) {
  if (processes.empty()) return;
  for (const auto& p : processes) {
    try {
      pp::signal_if_same(p, SIGTERM);
    } catch (...) {
    }
  }
  for (const auto& p : wait_listed(processes, grace)) {
    try {
      pp::signal_if_same(p, SIGKILL);
    } catch (...) {
    }
  }
}

void run_shutdown_cleanup(ShutdownSteps& s) {
  std::ostream& out = *s.out;
  app_log().info("Main window closed, starting shutdown cleanup");
  if (s.telemetry_end) s.telemetry_end();
  guarded(out, "[Cleanup] Error terminating active process: ", [&] { job_step(s); });
  guarded(out, "[Cleanup] Error terminating auth popup: ", [&] { auth_step(s); });
  guarded(out, "[Cleanup] Error destroying native player window: ", [&] { player_step(s); });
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

#pragma once
// The running yt-dlp processes of link information and the cancel
// generation, shared by the single-link command, every batch and the cancel
// command. A run registers its process right after the start and removes it
// when it ends; a cancel raises the generation and kills the tree of every
// registered process still running, so one cancel ends every resolution
// under way. A run compares the generation it read at its start with the
// current one to learn that it was cancelled.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/core/json.h"
#include "platform/process.h"

namespace vesk {

using InfoProcess = std::shared_ptr<process::ChildProcess>;

class InfoProcesses {
 public:
  // The cancel generation (`info_cancel_gen_`).
  long long generation() const { return info_cancel_gen_.load(); }

  void add(const InfoProcess& process);
  void remove(const InfoProcess& process);  // nothing when it is not there
  std::vector<InfoProcess> snapshot() const;
  size_t size() const;

  // `cancel_video_info`: raises the generation, then kills the tree of every
  // registered process still running; {ok: true, killed: <that count>}. A
  // process that cannot be killed is not counted.
  Json cancel();

 private:
  mutable std::mutex mutex_;  // held for single set operations only, never while killing
  std::set<InfoProcess> info_procs_;
  std::atomic<long long> info_cancel_gen_{0};
};

// Kills `process` and all its descendants with SIGKILL (descendants listed
// first, the process itself last) when it has not ended yet; false when it
// had, or when a process of its tree refused the signal. The process is
// signalled through its handle, so a child that was already reaped is never
// confused with a newcomer under its PID.
bool kill_info_process_tree(const InfoProcess& process);

// Keeps a process registered for its own lifetime.
class InfoProcessRegistration {
 public:
  InfoProcessRegistration(InfoProcesses& registry, InfoProcess process)
      : registry_(registry), process_(std::move(process)) {
    registry_.add(process_);
  }
  ~InfoProcessRegistration() { registry_.remove(process_); }
  InfoProcessRegistration(const InfoProcessRegistration&) = delete;
  InfoProcessRegistration& operator=(const InfoProcessRegistration&) = delete;

 private:
  InfoProcesses& registry_;
  InfoProcess process_;
};

}  // namespace vesk

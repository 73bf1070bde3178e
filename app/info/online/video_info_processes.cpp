/*
 * Keeps the set of running processes under a lock and lets a cancel work on a copy of it, so runs
 * can register and leave while trees are being killed.
 */
#include "app/info/online/video_info_processes.h"

#include <exception>

#include "app/core/ignore_error.h"

namespace vesk {

void InfoProcesses::add(const InfoProcess& process) {
  std::lock_guard lock(mutex_);
  info_procs_.insert(process);
}

void InfoProcesses::remove(const InfoProcess& process) {
  std::lock_guard lock(mutex_);
  info_procs_.erase(process);
}

std::vector<InfoProcess> InfoProcesses::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copied shared pointers keep each process object alive even if its run removes it
  // meanwhile.
  return {info_procs_.begin(), info_procs_.end()};
}

size_t InfoProcesses::size() const {
  std::lock_guard lock(mutex_);
  return info_procs_.size();
}

bool kill_info_process_tree(const InfoProcess& process) {
  if (!process->running()) return false;
  return process::kill_child_tree(*process);
}

Json InfoProcesses::cancel() {
  // Raised before the first kill, so a run that ends because of it already sees a changed
  // generation.
  info_cancel_gen_.fetch_add(1);
  long long killed = 0;
  for (const InfoProcess& process : snapshot()) {
    try {
      if (kill_info_process_tree(process)) ++killed;
    } catch (const std::exception&) {
      ignore_error("left alone: its run still reports itself cancelled once it ends");
    }
  }
  return Json{{"ok", true}, {"killed", killed}};
}

}  // namespace vesk

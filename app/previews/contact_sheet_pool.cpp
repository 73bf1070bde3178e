/*
 * Worker threads take thumbnail indexes from a shared counter, run a child process for each and
 * record its state, while the calling thread reads the states in index order and settles the
 * outcome at the first one that is not Written. Two locks are involved: the one inside
 * ContactSheetRuns guards the generation and the running children of all sheets, the local one in
 * run_thumbnails guards the counter, the states and the stop flag. A caller takes its ticket
 * first; the ticket is then compared with the generation before, during and after a run.
 */
#include "app/previews/contact_sheet_pool.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "app/core/ignore_error.h"
#include "app/core/threads.h"
#include "platform/process.h"

namespace vesk {

namespace {

enum class RunState { Pending, Written, Failed, TimedOut, Skipped };

bool written(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) > 0 && !ec;
}

RunState run_one(const ThumbnailRunsSpec& spec, int i, ContactSheetRuns& runs, ContactSheetRuns::Ticket ticket) {
  process::SpawnOptions options;
  options.argv = spec.argv_of(i);
  if (!spec.work_dir.empty()) options.cwd = spec.work_dir;
  options.stdout_mode = process::Output::Null;
  options.stderr_mode = process::Output::Null;
  std::shared_ptr<process::ChildProcess> child = process::ChildProcess::spawn(options);
  // Enrolling tests the ticket under the lock that cancel() takes, so a cancel falling between the
  // spawn and this call still kills the child. The wait lets the process end before the worker
  // goes on.
  if (!runs.enrol(child, ticket)) {
    child->wait();
    return RunState::Skipped;
  }
  std::optional<int> code = child->wait_for(spec.run_timeout);
  bool timed_out = !code;
  if (timed_out) {
    child->kill();
    code = child->wait();
  }
  runs.release(child);
  // Tested before the timeout and the exit code, because a child killed by a cancel would
  // otherwise be taken for a failed one.
  if (runs.cancelled(ticket)) return RunState::Skipped;
  if (timed_out) return RunState::TimedOut;
  return *code == 0 && written(spec.output_of(i)) ? RunState::Written : RunState::Failed;
}

}  // namespace

ContactSheetRuns::Ticket ContactSheetRuns::ticket() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ContactSheetRuns::cancelled(Ticket ticket) const {
  std::lock_guard lock(mutex_);
  return generation_ != ticket;
}

void ContactSheetRuns::cancel() {
  std::lock_guard lock(mutex_);
  // Every ticket handed out so far now differs from the generation: a sheet holding 0 is cancelled
  // once this becomes 1, and a sheet starting later takes 1 and runs.
  ++generation_;
  for (const auto& child : children_) child->kill();
}

bool ContactSheetRuns::enrol(const std::shared_ptr<process::ChildProcess>& child, Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (generation_ != ticket) {
    child->kill();
    return false;
  }
  children_.insert(child);
  return true;
}

void ContactSheetRuns::release(const std::shared_ptr<process::ChildProcess>& child) {
  std::lock_guard lock(mutex_);
  children_.erase(child);
}

int contact_sheet_workers(int count) {
  // The standard allows 0 here when the number is unknown. On 16 processors 20 thumbnails get 8
  // workers and 3 get 3; a count of 0 still gives 1.
  unsigned cpus = std::thread::hardware_concurrency();
  int processors = cpus == 0 ? 4 : static_cast<int>(cpus);
  return std::max(1, std::min({8, count, processors}));
}

ThumbnailRunsOutcome run_thumbnails(const ThumbnailRunsSpec& spec, ContactSheetRuns& runs,
                                    ContactSheetRuns::Ticket ticket) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<RunState> states(static_cast<std::size_t>(std::max(spec.count, 0)), RunState::Pending);
  int next = 0;
  bool stop = false;

  auto work = [&] {
    for (;;) {
      int i = 0;
      {
        std::lock_guard lock(mutex);
        if (stop || next >= spec.count) return;
        i = next++;
      }
      RunState state = RunState::Skipped;
      if (!runs.cancelled(ticket)) {
        try {
          state = run_one(spec, i, runs, ticket);
        } catch (...) {
          ignore_error("a thumbnail whose ffmpeg cannot start counts as a thumbnail without an image");
          // The index must leave Pending even after an exception, or the collecting loop below
          // would wait for it forever.
          state = RunState::Failed;
        }
      }
      std::lock_guard lock(mutex);
      states[static_cast<std::size_t>(i)] = state;
      changed.notify_all();
    }
  };

  std::vector<std::thread> workers;
  const int worker_count = contact_sheet_workers(spec.count);
  workers.reserve(static_cast<std::size_t>(worker_count));
  try {
    for (int w = 0; w < worker_count; ++w) {
      workers.emplace_back([&work] { run_guarded("contact sheet thumbnails", work); });
    }
  } catch (const std::system_error&) {
    ignore_error("fewer thumbnail threads when the system refuses more; with none, this thread makes them");
  }
  if (workers.empty()) work();

  ThumbnailRunsOutcome outcome;
  {
    std::unique_lock lock(mutex);
    for (int i = 0; i < spec.count; ++i) {
      changed.wait(lock, [&] { return states[static_cast<std::size_t>(i)] != RunState::Pending; });
      RunState state = states[static_cast<std::size_t>(i)];
      if (runs.cancelled(ticket)) {
        outcome = {ThumbnailRunsOutcome::Kind::Cancelled, i};
      } else if (state == RunState::TimedOut) {
        outcome = {ThumbnailRunsOutcome::Kind::TimedOut, i};
      } else if (state != RunState::Written) {
        outcome = {ThumbnailRunsOutcome::Kind::Failed, i};
      }
      if (outcome.kind != ThumbnailRunsOutcome::Kind::Done) break;
    }
    // Set under the lock, so no worker takes another index after an early end; runs already under
    // way still finish before the joins return.
    stop = true;
  }
  for (auto& t : workers) t.join();
  return outcome;
}

}  // namespace vesk

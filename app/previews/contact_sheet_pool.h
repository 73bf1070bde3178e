#pragma once
// The thumbnail runs of a contact sheet: one ffmpeg per thumbnail, several
// at a time, results taken strictly in index order. A cancel reaches every
// sheet being built: thumbnails not started are skipped and running ffmpeg
// processes are killed, so a cancelled sheet leaves no process behind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk {

namespace process {
class ChildProcess;
}

// The cancel shared by the sheets of one process (one per command object).
// A sheet takes a ticket when its call starts; a cancel given after that
// ends it, one given before does not (so a cancel that arrives while the
// file is still analysed is never lost, and a new sheet never clears the
// cancel of another).
class ContactSheetRuns {
 public:
  using Ticket = std::uint64_t;
  Ticket ticket() const;
  bool cancelled(Ticket ticket) const;
  // Cancels every sheet being built; never fails.
  void cancel();

  // Keeps `child` to be killed by a cancel; false (and the child killed)
  // when the ticket was cancelled already.
  bool enrol(const std::shared_ptr<process::ChildProcess>& child, Ticket ticket);
  void release(const std::shared_ptr<process::ChildProcess>& child);

 private:
  mutable std::mutex mutex_;
  Ticket generation_ = 0;
  std::set<std::shared_ptr<process::ChildProcess>> children_;
};

struct ThumbnailRunsOutcome {
  enum class Kind { Done, Cancelled, Failed, TimedOut };
  Kind kind = Kind::Done;
  int index = 0;  // the first thumbnail (in index order) that failed or timed out
};

struct ThumbnailRunsSpec {
  int count = 0;
  // The argument list of thumbnail i; its output file is `output_of(i)`.
  std::function<std::vector<std::string>(int)> argv_of;
  std::function<std::filesystem::path(int)> output_of;
  std::chrono::milliseconds run_timeout{std::chrono::seconds(20)};
  std::filesystem::path work_dir;  // empty: the current folder
};

// min(8, count, processor count or 4).
int contact_sheet_workers(int count);

// Runs the thumbnails; stops at the first failure or at a cancel of
// `ticket`, waits for every run it started, and reports how it ended.
// Never throws.
ThumbnailRunsOutcome run_thumbnails(const ThumbnailRunsSpec& spec, ContactSheetRuns& runs,
                                    ContactSheetRuns::Ticket ticket);

}  // namespace vesk

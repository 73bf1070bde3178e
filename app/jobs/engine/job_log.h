#pragma once
// The voice of a job: each job-log line goes to the page ("onLog") and into a
// short tail; the start and end of every job are recorded in app.log, the
// start with its command line masked, a failed end with its last lines.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/page_channel.h"

namespace vesk::jobs {

// The command as one text with its credentials masked (mask_secrets of
// app/core/secret_mask.h), cut to `max_len` code points (then "..." follows).
std::string command_for_log(std::string_view command, size_t max_len = 2000);

class JobLog {
 public:
  static constexpr size_t kTailLines = 25;
  static constexpr size_t kFailureLines = 15;

  explicit JobLog(const PageEvents& page) : page_(page) {}

  // Sends `line` to the page with "onLog" and keeps it in the tail.
  void js_append_log(std::string_view line);
  std::vector<std::string> job_log_tail() const;
  // "job start: <masked command>"; clears the tail and starts the clock.
  void log_job_start(std::string_view command);
  // "job end: ok|cancelled|FAILED ..." with the duration; clears the tail.
  void log_job_end(int code);
  // Wall-clock seconds of the logged start, nullopt when none is pending.
  std::optional<double> job_started_at() const;

 private:
  const PageEvents& page_;
  mutable std::mutex mutex_;
  std::deque<std::string> recent_job_lines_;
  std::optional<double> started_at_;
};

}  // namespace vesk::jobs

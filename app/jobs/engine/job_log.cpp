/*
 * Masks and records what a job prints. Output lines go to the page and into a bounded tail; the
 * start of a job empties that tail and notes the time, and the end takes both out and writes the
 * result to the application log. One mutex guards the tail and the start time, and it is not held
 * while the page or the log is called.
 */
#include "app/jobs/engine/job_log.h"

#include <chrono>
#include <cstdio>

#include "app/core/logger.h"
#include "app/core/run_commands.h"
#include "app/core/secret_mask.h"
#include "app/core/text.h"

namespace vesk::jobs {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string command_for_log(std::string_view command, size_t max_len) {
  std::string text(command);
  if (text.empty()) return "";
  // Masking comes before the cut, so a credential that crosses the limit is still whole when the
  // masker sees it.
  text = mask_secrets(text);
  if (utf8_length(text) > max_len) return utf8_prefix(text, max_len) + "...";
  return text;
}

void JobLog::js_append_log(std::string_view line) {
  // Tools echo links and options back; a password among them stays out.
  std::string text = mask_secrets(line);
  page_.call_react_callback("onLog", {text});
  std::lock_guard lock(mutex_);
  if (recent_job_lines_.size() == kTailLines) recent_job_lines_.pop_front();
  recent_job_lines_.push_back(std::move(text));
}

std::vector<std::string> JobLog::job_log_tail() const {
  std::lock_guard lock(mutex_);
  return {recent_job_lines_.begin(), recent_job_lines_.end()};
}

std::optional<double> JobLog::job_started_at() const {
  std::lock_guard lock(mutex_);
  return started_at_;
}

void JobLog::log_job_start(std::string_view command) {
  {
    std::lock_guard lock(mutex_);
    recent_job_lines_.clear();
    started_at_ = now_seconds();
  }
  app_log().info("job start: " + command_for_log(command));
}

void JobLog::log_job_end(int code) {
  std::optional<double> started;
  std::vector<std::string> tail;
  {
    std::lock_guard lock(mutex_);
    // Both values are taken out under one lock, so an end with no pending start finds no time and
    // reports the duration as "?".
    started = started_at_;
    started_at_.reset();
    tail.assign(recent_job_lines_.begin(), recent_job_lines_.end());
    recent_job_lines_.clear();
  }
  std::string elapsed = "?";
  if (started) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fs", now_seconds() - *started);
    elapsed = buf;
  }
  // 130 is the code JobState::end_run gives a cancelled run, so it is logged as information
  // without the tail.
  if (code == 0) {
    app_log().info("job end: ok (" + elapsed + ")");
  } else if (code == 130) {
    app_log().info("job end: cancelled (" + elapsed + ")");
  } else {
    std::vector<std::string> kept;
    for (const auto& line : tail) {
      std::string t = trim(line);
      if (!t.empty()) kept.push_back(std::move(t));
    }
    // Blank lines are already gone and take no place here: of 21 kept lines the first 6 are erased
    // and the latest 15 remain.
    if (kept.size() > kFailureLines) kept.erase(kept.begin(), kept.end() - kFailureLines);
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i) joined += "\n    ";
      joined += kept[i];
    }
    if (joined.empty()) joined = "(no output)";
    app_log().warning("job end: FAILED code=" + std::to_string(code) + " (" + elapsed + ") - last lines:\n    " +
                      joined);
  }
}

}  // namespace vesk::jobs

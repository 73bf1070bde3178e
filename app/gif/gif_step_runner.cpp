/*
 * Runs one external command as a step of the job and turns what it prints into log lines, progress
 * and an exit status. The child is stored with the job before its output is read, so a pause or
 * cancel can reach it during the whole read. The read lasts until the pipe closes, and only then
 * does a bounded wait collect the exit status. The result is settled last, where a cancel outranks
 * an early stop.
 */
#include "app/gif/gif_step_runner.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "app/core/json_forms.h"
#include "app/core/number_text.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/tools/output_decoding.h"
#include "platform/process.h"

namespace vesk::gif {

namespace {

constexpr size_t kSilentTail = 8;

std::string rtrim(const std::string& line) {
  size_t end = line.find_last_not_of(" \t\r\n\f\v");
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

}  // namespace

// "time=01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5 seconds. A line such as "time=N/A" passes the
// cheap text search but not the pattern, so it yields none.
std::optional<double> ffmpeg_progress_time(const std::string& line) {
  if (line.find("time=") == std::string::npos) return std::nullopt;
  static const Regex time(R"(time=(\d+):(\d+):(\d+(?:\.\d+)?))");
  auto m = time.search(line);
  if (!m) return std::nullopt;
  return parse_number_text(m->str(1)).value_or(0) * 3600 + parse_number_text(m->str(2)).value_or(0) * 60 +
         parse_number_text(m->str(3)).value_or(0);
}

void GifStepRunner::push_progress(double pct) const { jobs_.call_react_callback("onProgress", {scale_(pct), "", ""}); }

void GifStepRunner::show_line(const std::string& text) const {
  if (jobs_.page().window()) jobs_.page().evaluate("window.veskAppendLog(" + to_page_json(text) + ");");
}

bool GifStepRunner::read_output(const GifStep& step, process::ChildProcess& child,
                                std::deque<std::string>& silent_tail) {
  auto [start_pct, end_pct] = step.range;
  bool aborted = false;
  SubprocessLines lines(child.stdout_fd());
  while (std::optional<std::string> raw = lines.next()) {
    std::string text = rtrim(*raw);
    if (text.empty()) continue;
    if (!step.silent) {
      show_line(text);
    } else {
      silent_tail.push_back(text);
      if (silent_tail.size() > kSilentTail) silent_tail.pop_front();
    }
    std::optional<double> t = step.total_duration > 0 ? ffmpeg_progress_time(text) : std::nullopt;
    if (!t) continue;
    // A stamp past the expected duration is held at the end of the step's range. With a range of 0
    // to 50 and 20 s in total, a stamp of 5 s gives a share of 0.25 and pushes 12.5.
    double share = std::min(1.0, *t / step.total_duration);
    push_progress(start_pct + share * (end_pct - start_pct));
    // The loop goes on after the kill until the pipe closes. The flag keeps later lines from
    // calling the check or the kill again.
    if (step.abort_check && !aborted && step.abort_check(*t)) {
      aborted = true;
      process::kill_child_tree(child);
    }
  }
  return aborted;
}

int GifStepRunner::run(const GifStep& step) {
  if (cancelled()) return kGifStepCancelled;
  if (!step.silent) jobs_.js_append_log("[GIF] " + step.name);

  process::SpawnOptions spawn;
  spawn.argv = step.argv;
  spawn.stdout_mode = process::Output::Pipe;
  spawn.stderr_mode = process::Output::ToStdout;
  jobs::ProcHandle child = process::ChildProcess::spawn(spawn);
  process::bind_to_app_lifetime(*child);
  // Stored before anything else: a pause stops it, a cancel kills it (also
  // one that came while it was starting).
  jobs_.set_proc(child);
  if (jobs_.neighbours.record_run_command) jobs_.neighbours.record_run_command(step.argv);

  std::deque<std::string> silent_tail;
  bool aborted = false;
  try {
    aborted = read_output(step, *child, silent_tail);
  } catch (...) {
    // The child is killed and reaped before the exception leaves, so no process outlives its
    // failed step.
    process::kill_child_tree(*child);
    child->wait();
    throw;
  }

  int status = 0;
  if (std::optional<int> code = child->wait_for(exit_wait)) {
    status = *code;
  } else {
    process::kill_child_tree(*child);
    child->wait();
    status = -1;
    jobs_.js_append_log("[GIF] " + step.name + " timed out after 10 minutes");
  }
  // When a cancel and an abort coincide, the raw status is returned instead. An aborted step
  // returns here, before the bar is pushed to the end of its range.
  if (aborted && !cancelled()) return kGifStepAborted;
  if (status != 0 && step.silent && !cancelled()) {
    jobs_.js_append_log("[GIF] " + step.name + " failed (code " + std::to_string(status) + ")");
    for (const std::string& line : silent_tail) jobs_.js_append_log(line);
  }
  push_progress(step.range.second);
  return status;
}

}  // namespace vesk::gif

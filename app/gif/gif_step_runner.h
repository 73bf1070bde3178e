#pragma once
// One tool run (ffmpeg or gifsicle) of a GIF conversion as a step of the job:
// its child stored with the job (so pause, resume and cancel reach it), its
// output in the job log, ffmpeg's time stamps turned into progress over the
// step's share of the bar, an optional early stop, and a hang after the
// output ended bounded.
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/gif/gif_probe.h"
#include "app/jobs/engine/job_engine.h"
#include "platform/process.h"

namespace vesk::gif {

// A step stopped by its caller's abort check.
inline constexpr int kGifStepAborted = -1001;
// A step not started because the job was cancelled.
inline constexpr int kGifStepCancelled = 130;

struct GifStep {
  std::vector<std::string> argv;  // program first
  std::string name;               // the job-log label
  // No label or output lines in the job log; a failure logs the last lines.
  bool silent = false;
  std::pair<double, double> range{0, 100};  // share of the conversion, in percent
  double total_duration = 0;                // media seconds the step processes; 0: no progress
  // Called on each progress line with the media time; true stops the step.
  std::function<bool(double)> abort_check;
};

class GifStepRunner {
 public:
  GifStepRunner(jobs::JobEngine& jobs, ProgressScale scale) : jobs_(jobs), scale_(scale) {}

  // The exit status (minus the signal number when a signal ended it), 130
  // when the job is already cancelled, kGifStepAborted when the abort check
  // stopped it, -1 when it did not exit within `exit_wait` of its output's
  // end. Throws when the program cannot start or a line cannot reach the
  // page (the step's process tree is killed first).
  int run(const GifStep& step);

  // How long a step may take to exit once its output has ended.
  std::chrono::milliseconds exit_wait{std::chrono::minutes(10)};

  jobs::JobEngine& jobs() { return jobs_; }
  const ProgressScale& scale() const { return scale_; }

 private:
  bool cancelled() const { return jobs_.record().cancel_requested(); }
  void push_progress(double pct) const;
  // Reads the step's output to its end: lines to the page (or the kept tail
  // of a silent step), progress, the abort check. True when it aborted.
  bool read_output(const GifStep& step, process::ChildProcess& child, std::deque<std::string>& silent_tail);
  // One output line shown in the page's log (nowhere without a window).
  void show_line(const std::string& text) const;

  jobs::JobEngine& jobs_;
  ProgressScale scale_;
};

// The media time of an ffmpeg progress line ("time=HH:MM:SS.ss"), if any.
std::optional<double> ffmpeg_progress_time(const std::string& line);

}  // namespace vesk::gif

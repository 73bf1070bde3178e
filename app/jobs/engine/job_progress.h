#pragma once
// Progress and output detection of a running job: each output line of
// yt-dlp or ffmpeg that passed the failure checks is turned into page events.
// yt-dlp moves the bar through fixed stages (first file 0-45, second file
// 45-85, merge 90, conversion or extraction 92, deletion of the intermediate
// file 98); ffmpeg's own time= status maps onto the input's duration, capped
// at 99. The events are mapped into the share of the bar the job was given.
// A yt-dlp download line also gives the file's own percent (a fourth
// argument), which the page shows beside the job's. A job that yt-dlp says
// fetches one file (its "Downloading 1 format(s)" line names no "a+b" pair)
// has no second stream to leave room for: its bar follows the file, and a
// stage it has already passed is not sent again.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/core/page_channel.h"

namespace vesk::jobs {

// One yt-dlp "[download]  12.3% ... at 1.2MiB/s ETA 00:10" line: (percent,
// speed, eta), texts empty when absent; nullopt for any other line. Throws
// std::invalid_argument when the percentage is not a number.
std::optional<std::tuple<double, std::string, std::string>> parse_ytdlp_progress(std::string_view text);

class ProgressDetector {
 public:
  // yt-dlp format ids of audio-only streams.
  static constexpr int audio_formats[] = {139, 140, 249, 250, 251, 256, 258};

  // `announce_outputs` false: the files the run makes are not the job's
  // own (a pipeline's pieces), so they are noted but not sent to the page.
  ProgressDetector(const PageEvents& page, bool is_ytdlp, std::pair<double, double> progress_range,
                   bool announce_outputs = true)
      : page_(page),
        is_ytdlp_(is_ytdlp),
        announce_outputs_(announce_outputs),
        range_start_(progress_range.first),
        range_end_(progress_range.second) {}

  // `raw_pct` (0-100 of this run) inside the job's range; not clamped.
  double scale_progress(double raw_pct) const { return range_start_ + raw_pct / 100 * (range_end_ - range_start_); }

  // A new attempt (child) starts: its stages begin again; the input's
  // duration and frame rate carry over.
  void start_attempt();

  // Examines one line (`text` right-trimmed and never empty, `text_lower` its
  // lower case) and sends its events. Throws on a line it cannot read (a
  // malformed number); what it changed before that stays changed.
  void handle_line(const std::string& text, const std::string& text_lower);

  // Values of the current attempt.
  int ytdlp_current_file = 0;
  bool ytdlp_in_postprocess = false;
  bool ytdlp_in_side_file = false;
  bool ytdlp_output_detected = false;
  bool ytdlp_single_stream = false;  // the run fetches one file, nothing to merge
  double ytdlp_single_highest = 0;   // the highest percent sent for that file
  std::optional<std::string> ytdlp_last_download_dest;
  std::optional<std::string> ytdlp_first_media_dest;
  // Values of the job (ffmpeg).
  std::optional<double> total_duration;
  std::optional<double> source_fps;

 private:
  void ytdlp_line(const std::string& text, const std::string& text_lower);
  // "[download] Destination: ...": which file the next progress lines are for.
  void ytdlp_destination_line(const std::string& text);
  // The post-processors' lines: merging, converting, extracting, remuxing.
  void ytdlp_postprocess_line(const std::string& text, const std::string& text_lower);
  // A post-processing stage's fixed percent, unless a one-file download
  // already showed as much.
  void stage_progress(double raw_pct);
  void ffmpeg_line(const std::string& text);
  void progress(double raw_pct, const std::string& speed, const std::string& eta) const;
  void file_progress(double raw_pct, double file_pct, const std::string& speed, const std::string& eta) const;
  void output_detected(const std::string& path);

  const PageEvents& page_;
  bool is_ytdlp_;
  bool announce_outputs_;
  double range_start_, range_end_;
};

}  // namespace vesk::jobs

/*
 * Turns the output lines of yt-dlp or ffmpeg into progress and output events for the page. Each
 * line enters through handle_line, which picks the parser for the tool; regular expressions pull
 * out the numbers and paths, and the percentages are scaled into the job's range just before
 * sending. The yt-dlp side depends on line order: format and destination lines set the state by
 * which later percent lines are weighed. The ffmpeg side needs a duration before a status line can
 * become a percentage. Call start_attempt before a new child's output so that the stages of the
 * last one do not linger.
 */
#include "app/jobs/engine/job_progress.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "app/core/regex.h"
#include "app/core/unicode_text.h"
#include "app/sites/command_tokenizers.h"

namespace vesk::jobs {

namespace {

// The number groups are loose: [\d.]+ also matches "1.2.3", and it is to_number that rejects such
// text by throwing. The path groups that end at a quote or newline can carry trailing blanks, so
// their users trim them.
struct Patterns {
  Regex destination{R"re(\[download\]\s*destination:\s*(.+)$)re", Regex::kIgnoreCase};
  Regex format_id{R"re(\.f(\d+)\.(webm|mp4|m4a|opus))re", Regex::kIgnoreCase};
  Regex audio_word{R"re([._-]audio[._-])re", Regex::kIgnoreCase};
  Regex merger{R"re(\[Merger\].*?"([^"]+)")re", Regex::kIgnoreCase};
  Regex convert_dest{R"re(Destination:\s*"?([^"\n]+)"?)re", Regex::kIgnoreCase};
  Regex extract_dest{R"re(\[ExtractAudio\].*?Destination:\s*"?([^"\n]+)"?)re", Regex::kIgnoreCase};
  Regex remux_dest{R"re(\[VideoRemuxer\].*?Destination:\s*"?([^"\n]+)"?)re", Regex::kIgnoreCase};
  Regex download_pct{R"re(\[download\]\s+([\d.]+)%)re"};
  Regex speed_at{R"re(\bat\s+([\d.]+\s*\w+/s))re"};
  Regex eta{R"re(\bETA\s+([\d:]+))re"};
  Regex time{R"re(time=(\d+):(\d+):([\d.]+))re"};
  Regex speed_x{R"re(speed=([\d.]+)x)re"};
  Regex duration{R"re(Duration:\s*(\d+):(\d+):([\d.]+))re"};
  Regex fps{R"re(([\d.]+) fps)re"};
  Regex frame{R"re(frame=\s*(\d+))re"};
  Regex formats{R"re(^\[info\] .*: Downloading (\d+) format\(s\): (.+)$)re"};
};

// Built on the first call and shared from then on, so the expressions are compiled once and not
// for each line.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

// A decimal number written as the tools write it ("12.5", ".5", "5."); a
// text with two dots or a lone dot is no number.
double to_number(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what turns down
  // "1.2.3" instead of reading it as 1.2.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    throw std::invalid_argument("not a number: " + std::string(text));
  return value;
}

// hours:minutes:seconds of a time= or Duration: match.
double clock_seconds(const RegexMatch& m) {
  // For example, 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5 seconds.
  return to_number(m.view(1)) * 3600 + to_number(m.view(2)) * 60 + to_number(m.view(3));
}

std::string speed_of(const std::string& text) {
  auto m = patterns().speed_x.search(text);
  return m ? m->str(1) + "x" : "";
}

}  // namespace

std::optional<std::tuple<double, std::string, std::string>> parse_ytdlp_progress(std::string_view text) {
  auto m = patterns().download_pct.search(text);
  if (!m) return std::nullopt;
  // Speed and ETA are looked for only behind the percentage, so text in front of it cannot be
  // taken for them.
  std::string_view rest = text.substr(m->end());
  auto speed = patterns().speed_at.search(rest);
  auto eta = patterns().eta.search(rest);
  return std::make_tuple(to_number(m->view(1)), speed ? speed->str(1) : std::string(),
                         eta ? eta->str(1) : std::string());
}

// total_duration and source_fps are left out on purpose of the reset: they describe the input,
// which a retry reads again.
void ProgressDetector::start_attempt() {
  ytdlp_current_file = 0;
  ytdlp_in_postprocess = false;
  ytdlp_in_side_file = false;
  ytdlp_output_detected = false;
  ytdlp_single_stream = false;
  ytdlp_single_highest = 0;
  ytdlp_last_download_dest.reset();
  ytdlp_first_media_dest.reset();
}

void ProgressDetector::progress(double raw_pct, const std::string& speed, const std::string& eta) const {
  page_.call_react_callback("onProgress", {scale_progress(raw_pct), speed, eta});
}

void ProgressDetector::file_progress(double raw_pct, double file_pct, const std::string& speed,
                                     const std::string& eta) const {
  // Only the first value is scaled into the job's range; file_pct goes out as the tool gave it.
  page_.call_react_callback("onProgress", {scale_progress(raw_pct), speed, eta, file_pct});
}

void ProgressDetector::output_detected(const std::string& path) {
  if (announce_outputs_) page_.call_react_callback("onOutputDetected", {path});
  // Set even when announcing is off, so the flag tells that an output was seen, not that the page
  // heard of it.
  ytdlp_output_detected = true;
}

void ProgressDetector::handle_line(const std::string& text, const std::string& text_lower) {
  if (is_ytdlp_) ytdlp_line(text, text_lower);
  else ffmpeg_line(text);
}

void ProgressDetector::ytdlp_destination_line(const std::string& text) {
  const Patterns& p = patterns();
  // Download target: a media file or a side file (subtitle, thumbnail...).
  if (auto m = p.destination.search(text)) {
    std::string dest = trim_unicode(m->view(1));
    ytdlp_last_download_dest = dest;
    bool media = is_ytdlp_media_destination(dest);
    // While this is set, ytdlp_line drops percent lines, so a subtitle reaching 100% does not move
    // the bar; the next media destination clears it.
    ytdlp_in_side_file = !media;
    if (media) {
      // A second, different media path means the second stream has begun. The same path named
      // again keeps the bar in the first file's share.
      if (!ytdlp_first_media_dest) ytdlp_first_media_dest = dest;
      else if (*ytdlp_first_media_dest != dest) ytdlp_current_file = 1;
    }
  }
  if (auto m = p.format_id.search(text)) {
    int id = static_cast<int>(to_number(m->view(1)));
    // An audio-only id selects the second share even when it is the first destination seen:
    // ".f251.webm" counts as file 1. The audio word in the name is tried only when no format id
    // matched.
    if (std::find(std::begin(audio_formats), std::end(audio_formats), id) != std::end(audio_formats))
      ytdlp_current_file = 1;
  } else if (p.audio_word.search(text)) {
    ytdlp_current_file = 1;
  }
}

void ProgressDetector::stage_progress(double raw_pct) {
  // A one-file download that reached 100 skips the stages 90, 92 and 98, which would pull the bar
  // back. If it stopped at 91, the merge stage is skipped but 92 is still sent.
  if (ytdlp_single_stream && raw_pct <= ytdlp_single_highest) return;
  progress(raw_pct, "", "");
}

// The tags are tested on the lower-case text, but paths are taken from the original so their case
// survives. Once ytdlp_in_postprocess is set it holds until start_attempt, and percent lines are
// ignored meanwhile. Remuxing only reports its output and changes neither the bar nor that flag.
void ProgressDetector::ytdlp_postprocess_line(const std::string& text, const std::string& text_lower) {
  const Patterns& p = patterns();
  if (has(text_lower, "[merger]") || has(text_lower, "merging formats")) {
    ytdlp_in_postprocess = true;
    stage_progress(90);
    if (auto m = p.merger.search(text)) output_detected(m->str(1));
  }
  if (has(text_lower, "[videoconvertor]") || has(text_lower, "converting video from")) {
    ytdlp_in_postprocess = true;
    stage_progress(92);
    if (auto m = p.convert_dest.search(text)) output_detected(trim_unicode(m->view(1)));
  }
  if (has(text_lower, "[extractaudio]")) {
    ytdlp_in_postprocess = true;
    stage_progress(92);
    if (auto m = p.extract_dest.search(text)) output_detected(trim_unicode(m->view(1)));
  }
  if (has(text_lower, "[videoremuxer]")) {
    if (auto m = p.remux_dest.search(text)) output_detected(trim_unicode(m->view(1)));
  }
}

void ProgressDetector::ytdlp_line(const std::string& text, const std::string& text_lower) {
  // "[info] <id>: Downloading 1 format(s): 18" is one file; "137+251" two streams.
  if (auto m = patterns().formats.search(text))
    ytdlp_single_stream = m->view(1) == "1" && m->view(2).find('+') == std::string_view::npos;
  if (has(text_lower, "[download] destination:")) ytdlp_destination_line(text);
  ytdlp_postprocess_line(text, text_lower);
  // The destination and post-processing checks above run first, so a line is judged by the state
  // it has itself just set. Parsing happens before the flags are tested, so a malformed percentage
  // throws even during post-processing.
  if (auto parsed = parse_ytdlp_progress(text); parsed && !ytdlp_in_postprocess && !ytdlp_in_side_file) {
    auto& [raw, speed, eta] = *parsed;
    if (ytdlp_single_stream) {
      ytdlp_single_highest = std::max(ytdlp_single_highest, raw);
      file_progress(raw, raw, speed, eta);
    } else {
      // Half of the first file gives 22.5 and half of the second gives 45 + 20 = 65; the second
      // ends at 85, below the merge stage.
      file_progress(ytdlp_current_file == 0 ? raw * 0.45 : 45 + raw * 0.4, raw, speed, eta);
    }
  }
  if (has(text_lower, "deleting original file")) stage_progress(98);
  // ffmpeg inside yt-dlp: the duration is unknown, so the bar turns once a minute.
  if (has(text_lower, "frame=") && has(text_lower, "time=")) {
    if (auto m = patterns().time.search(text)) {
      double current = clock_seconds(*m);
      // A time of 00:01:30 is 90 seconds, leaves 30 after the modulo and shows 50%. The label
      // travels in the ETA place.
      progress(std::fmod(current, 60) / 60 * 100, speed_of(text), "Encoding...");
    }
  }
}

void ProgressDetector::ffmpeg_line(const std::string& text) {
  const Patterns& p = patterns();
  // The first non-zero duration wins, so a later input's Duration line does not replace it; a zero
  // one may still be replaced.
  if (has(text, "Duration:") && (!total_duration || *total_duration == 0)) {
    if (auto m = p.duration.search(text)) total_duration = clock_seconds(*m);
  }
  if (!source_fps && has(text, "Stream #") && has(text, "Video:")) {
    if (auto m = p.fps.search(text)) {
      double fps = to_number(m->view(1));
      if (fps > 0) source_fps = fps;
    }
  }
  if (has(text, "time=") && total_duration && *total_duration > 0) {
    std::optional<double> current;
    if (auto m = p.time.search(text)) {
      current = clock_seconds(*m);
    } else if (source_fps) {
      // Used when time= holds no clock value: frame 250 at 25 fps stands for 10 seconds, which is
      // 25% of a 40-second input.
      if (auto f = p.frame.search(text)) current = to_number(f->view(1)) / *source_fps;
    }
    if (!current) return;
    // The status time can run past the stated duration: 41 of 40 seconds would be 102.5%, and is
    // held at 99.
    progress(std::min(99.0, *current / *total_duration * 100), speed_of(text), "");
  }
}

}  // namespace vesk::jobs

#include "app/info/local/frame_seek.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/core/number_text.h"
#include "app/core/text.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProbeLimit{20};
// How far before the time the packets are read for a key frame: a group
// of pictures rarely lasts longer; a longer one is found on the next try.
constexpr double kWindows[] = {10.0, 60.0, -1.0};  // -1: from the start
constexpr double kMillisecond = 0.001;

// How far the time ffmpeg gives the decoded key frame may lie from its own
// at most: a few frames, well within half of a group of pictures.
constexpr double kKeyMargin = 0.25;
// How far past the frame the input is read: the seek may land a group or
// two before the key frame; a frame still not met is not there.
constexpr double kReadPast = 10.0;

struct Packet {
  double time = 0;  // presentation, else decoding time
  double dts = 0;
  bool key = false;
  bool timed = false;  // the packet carries its presentation time
};

std::chrono::milliseconds limit_of(const FfprobeOptions& probe) {
  return probe.timeout.count() > 0 ? probe.timeout : kProbeLimit;
}

struct Extent {
  double start = 0;                // what "-ss" counts from
  std::optional<double> duration;  // from there
};

// The file's start time and duration.
std::optional<Extent> extent(const fs::path& video, const FfprobeOptions& probe) {
  FfprobeOutput run = run_ffprobe({probe.program, "-v", "quiet", "-show_entries", "format=start_time,duration", "-of",
                                   "csv=p=0", media_input_arg(video)},
                                  limit_of(probe));
  if (run.timed_out) return std::nullopt;
  std::string text = trim(run.out);
  std::size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string start = text.substr(0, comma), duration = text.substr(comma + 1);
  Extent e;
  if (start != "N/A") {
    std::optional<double> value = parse_number_text(start);
    if (!value) return std::nullopt;
    e.start = *value;
  }
  if (duration != "N/A") e.duration = parse_number_text(duration);
  return e;
}

std::optional<double> time_of(const std::string& text) {
  if (text.empty() || text == "N/A") return std::nullopt;
  return parse_number_text(text);
}

// In a stream whose frames are shown in another order than they are decoded,
// the key and reference frames of a program or elementary stream often carry
// their decoding time only, while the demuxer gives the frames between them
// (shown as they are decoded) a presentation time. Such a frame is shown
// when the next one of its kind is decoded. Where no frame carries a
// presentation time, or every frame does, each is shown as it is decoded.
void shown_times_of_reference_frames(std::vector<Packet>& list) {
  bool some_timed = std::any_of(list.begin(), list.end(), [](const Packet& p) { return p.timed; });
  bool some_untimed = std::any_of(list.begin(), list.end(), [](const Packet& p) { return !p.timed; });
  if (!some_timed || !some_untimed) return;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].timed) continue;
    for (std::size_t next = i + 1; next < list.size(); ++next) {
      if (!list[next].timed || list[next].time > list[next].dts + 1e-6) {
        list[i].time = list[next].dts;
        break;
      }
    }
  }
}

// The first video stream's packets from `from` (absolute; none: the file's
// start) to `to`, in decoding order; nullopt when none can be read.
std::optional<std::vector<Packet>> packets(const fs::path& video, std::optional<double> from, double to,
                                           const FfprobeOptions& probe) {
  std::string interval = (from ? fixed_decimal(*from, 6) : "") + "%" + fixed_decimal(to, 6);
  FfprobeOutput run = run_ffprobe(
      {probe.program, "-v", "quiet", "-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,flags", "-of",
       "csv=p=0", "-read_intervals", interval, media_input_arg(video)},
      limit_of(probe));
  if (run.timed_out) return std::nullopt;
  std::vector<Packet> out;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = std::min(run.out.find('\n', start), run.out.size());
    std::string line = trim(run.out.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    std::size_t a = line.find(','), b = a == std::string::npos ? a : line.find(',', a + 1);
    if (b == std::string::npos) return std::nullopt;
    std::optional<double> pts = time_of(line.substr(0, a)), dts = time_of(line.substr(a + 1, b - a - 1));
    if (!pts && !dts) continue;
    out.push_back({pts.value_or(*dts), dts.value_or(*pts), line.substr(b + 1).starts_with("K"), pts.has_value()});
  }
  if (out.empty()) return std::nullopt;
  shown_times_of_reference_frames(out);
  return out;
}

double floor_ms(double seconds) { return std::floor(seconds / kMillisecond + 1e-6) * kMillisecond; }

// The frame shown at `target` among `list` and the key frame it is decoded
// from (their places in `list`): the last one before it in decoding order
// that is shown no later than it, so that a frame of an open group shown
// before its key frame is decoded from the group before (its reference);
// nullopt when the list holds no such key frame.
std::optional<std::pair<std::size_t, std::size_t>> frame_and_key(const std::vector<Packet>& list, double target,
                                                                 bool from_start) {
  std::size_t frame = list.size();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].time <= target + 1e-9 && (frame == list.size() || list[i].time > list[frame].time)) frame = i;
  if (frame == list.size()) {
    if (!from_start) return std::nullopt;  // the time lies before the packets read: read from further back
    frame = static_cast<std::size_t>(
        std::min_element(list.begin(), list.end(), [](const Packet& x, const Packet& y) { return x.time < y.time; }) -
        list.begin());
  }
  for (std::size_t i = frame + 1; i-- > 0;)
    if (list[i].key && list[i].time <= list[frame].time + 1e-9) return std::pair{frame, i};
  return std::nullopt;
}

// The seek for frame `f` from key frame `k` of `list`, times from `start`.
FrameSeek seek_of(const std::vector<Packet>& list, std::size_t f, std::size_t k, double start) {
  const Packet& frame = list[f];
  const Packet& key = list[k];
  FrameSeek seek;
  seek.input_seek = std::max(0.0, floor_ms(key.dts - start - kMillisecond));
  seek.frame_time = frame.time - start;
  seek.key_time = key.time - start - seek.input_seek;
  seek.key_margin = kKeyMargin;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Packet& p = list[i];
    if (p.time >= key.time - 1e-9 && p.time < frame.time - 1e-9) ++seek.frames_after_key;
    // Another key frame decoded within the margin would be taken for this one.
    if (i != k && p.key) seek.key_margin = std::min(seek.key_margin, std::abs(p.time - key.time) / 2);
  }
  return seek;
}

}  // namespace

std::optional<FrameSeek> locate_frame(const fs::path& video, double time, const FfprobeOptions& probe) {
  try {
    std::optional<Extent> file = extent(video, probe);
    // Past the end there is no frame to show: the export says so itself.
    if (!file || (file->duration && time >= *file->duration)) return std::nullopt;
    const double* start = &file->start;
    double target = *start + std::max(0.0, time);
    for (double window : kWindows) {
      bool from_start = window < 0 || target - window <= *start;
      std::optional<double> from = from_start ? std::nullopt : std::optional<double>(target - window);
      std::optional<std::vector<Packet>> list = packets(video, from, target + 1.0, probe);
      if (!list) return std::nullopt;
      if (auto found = frame_and_key(*list, target, from_start))
        return seek_of(*list, found->first, found->second, *start);
      if (from_start) return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;  // no prober, no reading: the caller seeks as it would without
  }
  return std::nullopt;
}

std::vector<std::string> with_frame_seek(const std::vector<std::string>& args, const FrameSeek& seek) {
  std::vector<std::string> out = args;
  auto input = std::find(out.begin(), out.end(), "-i");
  if (input == out.end() || input + 1 == out.end()) return out;
  double span = seek.frame_time - seek.input_seek + kReadPast;
  out.insert(input, {"-noaccurate_seek", "-ss", fixed_decimal(seek.input_seek, 3), "-t", fixed_decimal(span, 3)});
  return out;
}

std::string frame_select_filter(const FrameSeek& seek) {
  // Register 1 holds the key frame's place plus one once it is decoded.
  return "select='st(1,if(eq(ld(1),0)*key*lt(abs(t-" + fixed_decimal(seek.key_time, 6) + ")," +
         fixed_decimal(seek.key_margin, 6) + "),n+1,ld(1)));gt(ld(1),0)*eq(n+1,ld(1)+" +
         std::to_string(seek.frames_after_key) + ")'";
}

}  // namespace vesk

/*
 * Runs ffprobe and reduces its JSON to the few numbers a conversion needs. Both public functions
 * go through probe(), which turns a timeout, a non-zero exit, an exception or an answer that is
 * not an object into nullopt. They then pick out single fields and map unusable ones to 0 or none,
 * so callers have to read those values as unknown.
 */
#include "app/gif/gif_probe.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "app/core/ignore_error.h"
#include "app/core/json.h"
#include "app/core/number_text.h"
#include "app/info/labels/media_labels_frame_rate.h"
#include "app/info/labels/media_labels_geometry.h"
#include "app/info/probing/stream_probe.h"

namespace vesk::gif {

namespace {

constexpr std::chrono::seconds kProbeTimeout{10};

// ffprobe's JSON for `what` ("-show_format" or "-show_streams"), or none.
std::optional<Json> probe(const std::filesystem::path& path, const char* what) {
  try {
    FfprobeOutput r = run_ffprobe(
        {ffprobe_program(), "-v", "quiet", "-print_format", "json", what, "-i", media_input_arg(path)}, kProbeTimeout);
    // A run that was cut off or failed may have printed part of its JSON, so its output is not
    // parsed.
    if (r.timed_out || r.exit_code != 0) return std::nullopt;
    Json j = parse_ffprobe_json(r.out);
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    ignore_error("a failed probe leaves the value unknown; the conversion goes on without it");
    return std::nullopt;
  }
}

}  // namespace

double get_video_duration(const std::filesystem::path& video_path) {
  std::optional<Json> j = probe(video_path, "-show_format");
  if (!j) return 0;
  auto format = j->find("format");
  if (format == j->end() || !format->is_object()) return 0;
  auto d = format->find("duration");
  if (d == format->end()) return 0;
  // The value is accepted as a JSON number or as text such as "12.480000". Any other type leaves v
  // empty, and the last check maps nan, infinity, zero and negatives to 0.
  std::optional<double> v;
  if (d->is_number()) v = d->get<double>();
  else if (d->is_string()) v = parse_number_text(d->get<std::string>());
  return v && std::isfinite(*v) && *v > 0 ? *v : 0;
}

std::optional<VideoDimensions> get_video_dimensions(const std::filesystem::path& video_path) {
  std::optional<Json> j = probe(video_path, "-show_streams");
  if (!j) return std::nullopt;
  auto streams = j->find("streams");
  if (streams == j->end() || !streams->is_array()) return std::nullopt;
  for (const Json& s : *streams) {
    // A missing codec_type becomes null here, which simply differs from "video".
    if (!s.is_object() || s.value("codec_type", Json()) != "video") continue;
    MediaGeometry g = media_info_geometry(s);
    // A video stream without a usable size is passed over, so a later one can still answer.
    if (!g.width || !g.height || *g.width <= 0 || *g.height <= 0) continue;
    std::optional<double> rate = media_info_frame_rate(s).rate;
    // 29.97 becomes 29, and a rate below 1 becomes 0, the same as unknown.
    int fps = rate && std::isfinite(*rate) && *rate > 0 ? static_cast<int>(std::trunc(*rate)) : 0;
    return VideoDimensions{static_cast<int>(*g.width), static_cast<int>(*g.height), fps};
  }
  return std::nullopt;
}

}  // namespace vesk::gif

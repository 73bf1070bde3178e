/*
 * Decides whether a video's first frame carries colour tags that need replacing, and builds the
 * filter text that replaces them. source_color_tags_fix probes the frame first, then the stream's
 * declared tags, and hands both to color_tags_setparams, which judges each tag separately. Both
 * probes pass through first_probe_entry, where a timeout or JSON of another shape becomes an empty
 * map. text_member reads a missing or non-text member as absent, so the deciding code needs no
 * error handling of its own.
 */
#include "app/info/probing/color_tags.h"

#include <array>
#include <string_view>
#include <vector>

#include "app/core/ignore_error.h"
#include "app/core/text.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {
namespace {

// Compared as prefixes, so "rgb24" matches "rgb" and "gbrp10le" matches "gbr".
constexpr std::array<std::string_view, 9> kRgbPixPrefixes = {"gbr",  "rgb",  "bgr",   "argb", "abgr",
                                                             "0rgb", "0bgr", "x2rgb", "x2bgr"};

std::string lower_or_empty(const std::optional<std::string>& value) { return value ? to_lower_ascii(*value) : ""; }

std::optional<std::string> text_member(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_rgb_pix_fmt(const std::string& fmt) {
  for (std::string_view prefix : kRgbPixPrefixes)
    if (starts_with(fmt, prefix)) return true;
  return false;
}

// ffprobe takes a source as given, except one that would read as an option.
std::string probe_path_arg(const std::string& path) { return starts_with(path, "-") ? media_input_arg(path) : path; }

// The first element of `key` in ffprobe's JSON output, or an empty map.
Json first_probe_entry(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const char* key) {
  FfprobeOutput run = run_ffprobe(argv, timeout);
  // The output of a run that was cut short may be incomplete, so it is not parsed.
  if (run.timed_out) return Json::object();
  Json data = parse_ffprobe_json(run.out);
  if (!data.is_object()) return Json::object();
  auto it = data.find(key);
  if (it == data.end() || !it->is_array() || it->empty() || !it->front().is_object()) return Json::object();
  return it->front();
}

}  // namespace

std::optional<std::string> usable_color_tag(const std::optional<std::string>& value, bool rgb_ok) {
  std::string tag = lower_or_empty(value);
  if (tag.empty() || tag == "unknown" || tag == "unspecified" || starts_with(tag, "reserved")) return std::nullopt;
  if (!rgb_ok && (tag == "gbr" || tag == "rgb")) return std::nullopt;
  return tag;
}

// Only the frame's tags cause an item; the stream's tags just supply the new value. For a yuv420p
// frame with matrix "gbr" and transfer "reserved", and a stream declaring color_space "bt709" and
// no transfer, the result is "setparams=colorspace=bt709:color_trc=unknown".
std::optional<std::string> color_tags_setparams(const std::optional<std::string>& pix_fmt,
                                                const std::optional<std::string>& matrix,
                                                const std::optional<std::string>& primaries,
                                                const std::optional<std::string>& transfer, const Json& stream_tags) {
  const bool rgb = is_rgb_pix_fmt(lower_or_empty(pix_fmt));
  auto replacement = [&](const char* key, bool rgb_ok) {
    return usable_color_tag(text_member(stream_tags, key), rgb_ok).value_or("unknown");
  };
  std::vector<std::string> items;
  // The "gbr" matrix is valid on an RGB picture, so the pixel format decides; an absent format
  // counts as not RGB. Passing false keeps a stream that also declares "gbr" from putting the same
  // invalid tag back.
  if (lower_or_empty(matrix) == "gbr" && !rgb) items.push_back("colorspace=" + replacement("color_space", false));
  if (starts_with(lower_or_empty(primaries), "reserved"))
    items.push_back("color_primaries=" + replacement("color_primaries", rgb));
  if (starts_with(lower_or_empty(transfer), "reserved"))
    items.push_back("color_trc=" + replacement("color_transfer", rgb));
  if (items.empty()) return std::nullopt;
  std::string text = "setparams=";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? ":" : "") + items[i];
  return text;
}

Json stream_color_tags(const std::string& path, std::chrono::milliseconds timeout) {
  if (path.empty()) return Json::object();
  try {
    return first_probe_entry({ffprobe_program(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=color_space,color_primaries,color_transfer", "-of", "json", probe_path_arg(path)},
                             timeout, "streams");
  } catch (const std::exception&) {
    ignore_error("a failed colour probe reads as no declared tags");
    return Json::object();
  }
}

std::string source_color_tags_fix(const std::string& path, std::chrono::milliseconds timeout) {
  try {
    // The read interval stops ffprobe near the start, so the whole video is not decoded for one
    // frame.
    Json frame = first_probe_entry(
        {ffprobe_program(), "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries",
         "frame=pix_fmt,color_space,color_primaries,color_transfer", "-of", "json", probe_path_arg(path)},
        timeout, "frames");
    // Without a frame there are no tags to judge, and the second ffprobe run is saved.
    if (frame.empty()) return "";
    // A failure in here gives an empty map rather than an exception, so invalid frame tags are
    // still repaired, with "unknown" as their value.
    Json tags = stream_color_tags(path, timeout);
    return color_tags_setparams(text_member(frame, "pix_fmt"), text_member(frame, "color_space"),
                                text_member(frame, "color_primaries"), text_member(frame, "color_transfer"), tags)
        .value_or("");
  } catch (const std::exception&) {
    ignore_error("a failed colour probe means no repair");
    return "";
  }
}

}  // namespace vesk

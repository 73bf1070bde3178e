// The probe of a stream's first decoded frame: HDR10+ metadata is carried per
// frame, so the stream's own side data never shows it.
#include "app/core/folders.h"
#include "app/info/media_labels_colour.h"
#include "app/info/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {
// Applies when the options carry no positive timeout.
constexpr std::chrono::seconds kFirstFrameTimeout{10};
}  // namespace

// Asks ffprobe for the side data of one frame; the read interval "%+#1" stops after a single
// packet, so a long file costs no more than a short one. Every failure gives an empty array, which
// the caller cannot tell from a frame without side data.
Json media_info_first_frame_side_data(const std::filesystem::path& path, std::int64_t stream_index,
                                      const FfprobeOptions& options) {
  // clang-format off
  std::vector<std::string> argv{options.program, "-v", "error", "-print_format", "json",
                                "-select_streams", std::to_string(stream_index), "-show_frames",
                                "-read_intervals", "%+#1", "-show_entries", "frame=side_data_list",
                                media_input_arg(path)};
  // clang-format on
  auto timeout = options.timeout.count() > 0 ? options.timeout : kFirstFrameTimeout;
  // Left unset when the program has no base folder, so that no empty path is passed as the working
  // directory.
  std::optional<std::filesystem::path> cwd;
  if (!app_folders().base_dir.empty()) cwd = app_folders().base_dir;
  try {
    // The exit status is not looked at: whatever was printed counts.
    FfprobeOutput run = run_ffprobe(argv, timeout, cwd);
    // Output of a run that was cut short may stop in the middle of the JSON, so it is dropped
    // unread.
    if (run.timed_out) return Json::array();
    Json data = parse_ffprobe_json(run.out);
    const Json* frames = member(data, "frames");
    if (!frames || !frames->is_array() || frames->empty()) return Json::array();
    const Json* entries = member(frames->front(), "side_data_list");
    if (!entries || !entries->is_array()) return Json::array();
    return *entries;
  } catch (const std::exception&) {
    // A failed start or unreadable JSON ends here too, so the rest of the analysis goes on without
    // this detail.
    return Json::array();
  }
}

// Gives the field order in ffprobe's own words. A flag that is missing or unreadable gives
// nullopt, which keeps "unknown" apart from "progressive".
std::optional<std::string> media_info_frame_field_order(const Json& frame) {
  const Json* interlaced = member(frame, "interlaced_frame");
  if (!interlaced) return std::nullopt;
  auto flag = whole_number_of(interlaced);
  if (!flag) return std::nullopt;
  if (*flag == 0) return "progressive";
  // For an interlaced frame, a top_field_first of 1 gives "tt"; 0 or no readable value gives "bb".
  return whole_number_of(member(frame, "top_field_first")).value_or(0) != 0 ? "tt" : "bb";
}

// The same one-packet probe, asking for the two scan flags. The returned object is in the form
// media_info_frame_field_order reads, and the empty object of a failed probe gives nullopt there.
Json media_info_first_frame_scan(const std::filesystem::path& path, std::int64_t stream_index,
                                 const FfprobeOptions& options) {
  // clang-format off
  std::vector<std::string> argv{options.program, "-v", "error", "-print_format", "json",
                                "-select_streams", std::to_string(stream_index), "-show_frames",
                                "-read_intervals", "%+#1", "-show_entries", "frame=interlaced_frame,top_field_first",
                                media_input_arg(path)};
  // clang-format on
  auto timeout = options.timeout.count() > 0 ? options.timeout : kFirstFrameTimeout;
  std::optional<std::filesystem::path> cwd;
  if (!app_folders().base_dir.empty()) cwd = app_folders().base_dir;
  try {
    FfprobeOutput run = run_ffprobe(argv, timeout, cwd);
    if (run.timed_out) return Json::object();
    Json data = parse_ffprobe_json(run.out);
    const Json* frames = member(data, "frames");
    // The frame must be an object, since that is what callers are promised.
    if (!frames || !frames->is_array() || frames->empty() || !frames->front().is_object()) return Json::object();
    return frames->front();
  } catch (const std::exception&) {
    return Json::object();
  }
}

}  // namespace vesk

// The probe of a stream's first decoded frame: HDR10+ metadata is carried per
// frame, so the stream's own side data never shows it.
#include "app/core/folders.h"
#include "app/info/labels/media_labels_colour.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

using namespace media_values;

namespace {

constexpr std::chrono::seconds kFirstFrameTimeout{10};

// The first decoded frame of one stream with the frame entries `entries`
// only, as ffprobe prints it (10 s limit unless `options` gives one);
// nullopt when the run times out, fails or prints no frame.
std::optional<Json> first_frame_entries(const std::filesystem::path& path, std::int64_t stream_index,
                                        const std::string& entries, const FfprobeOptions& options) {
  // clang-format off
  std::vector<std::string> argv{options.program, "-v", "error", "-print_format", "json",
                                "-select_streams", std::to_string(stream_index), "-show_frames",
                                "-read_intervals", "%+#1", "-show_entries", "frame=" + entries,
                                media_input_arg(path)};
  // clang-format on
  auto timeout = options.timeout.count() > 0 ? options.timeout : kFirstFrameTimeout;
  std::optional<std::filesystem::path> cwd;
  if (!app_folders().base_dir.empty()) cwd = app_folders().base_dir;
  try {
    // The exit status is not looked at: whatever was printed counts.
    FfprobeOutput run = run_ffprobe(argv, timeout, cwd);
    if (run.timed_out) return std::nullopt;
    Json data = parse_ffprobe_json(run.out);
    const Json* frames = member(data, "frames");
    if (!frames || !frames->is_array() || frames->empty() || !frames->front().is_object()) return std::nullopt;
    return frames->front();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Json media_info_first_frame_side_data(const std::filesystem::path& path, std::int64_t stream_index,
                                      const FfprobeOptions& options) {
  std::optional<Json> frame = first_frame_entries(path, stream_index, "side_data_list", options);
  const Json* entries = frame ? member(*frame, "side_data_list") : nullptr;
  return entries && entries->is_array() ? *entries : Json::array();
}

std::optional<std::string> media_info_frame_field_order(const Json& frame) {
  const Json* interlaced = member(frame, "interlaced_frame");
  if (!interlaced) return std::nullopt;
  auto flag = whole_number_of(interlaced);
  if (!flag) return std::nullopt;
  if (*flag == 0) return "progressive";
  return whole_number_of(member(frame, "top_field_first")).value_or(0) != 0 ? "tt" : "bb";
}

Json media_info_first_frame_scan(const std::filesystem::path& path, std::int64_t stream_index,
                                 const FfprobeOptions& options) {
  return first_frame_entries(path, stream_index, "interlaced_frame,top_field_first", options).value_or(Json::object());
}

}  // namespace vesk

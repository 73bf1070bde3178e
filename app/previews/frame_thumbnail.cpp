/*
 * Has ffmpeg decode one video frame and returns it as a JPEG inside a data URL, with the image
 * passing through a pipe and not through a file. The time, the path and the ffmpeg program are
 * checked in that order before anything is run. The filter text grows from back to front: scaling
 * is written first, then tone mapping and frame selection are put before it when they apply.
 */
#include "app/previews/frame_thumbnail.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/core/base64.h"
#include "app/core/ignore_error.h"
#include "app/core/json_values.h"
#include "app/core/number_text.h"
#include "app/info/local/frame_seek.h"
#include "app/info/probing/hdr_tone_map.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kThumbLimit{15};

Json failure(const char* error) { return Json{{"ok", false}, {"error", error}}; }

std::optional<double> time_of(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_number_text(value.get<std::string>());
  return std::nullopt;
}

}  // namespace

Json frame_thumbnail(const Json& raw, const FrameThumbnailTools& tools) {
  const Json args = raw.is_object() ? raw : Json::object();
  std::optional<double> time = time_of(json_member(args, "time"));
  if (!time) return failure("Invalid time");
  // NaN and negative times mean the start of the file; only a time that is no number at all is
  // refused.
  double position = std::isnan(*time) ? 0.0 : std::max(0.0, *time);
  const Json& path_value = json_member(args, "path");
  std::string path = path_value.is_string() ? path_value.get<std::string>() : "";
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return failure("File not found");
  std::string ffmpeg = tools.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.ffmpeg;
  if (!process::which(ffmpeg)) return failure("ffmpeg not found");

  // A height of -2 lets ffmpeg derive it from the aspect ratio and round it to an even number.
  std::string filter = "scale=" + std::to_string(kFrameThumbWidth) + ":-2";
  if (std::optional<std::string> chain = hdr_tone_map_chain_cached(fs::path(path), tools.probe))
    filter = *chain + "," + filter;
  try {
    // The frame shown at the time, as the export finds it; without readable
    // packets, the first frame from the time on.
    std::vector<std::string> args{"-i", media_input_arg(path)};
    if (std::optional<FrameSeek> seek = locate_frame(path, position, tools.probe)) {
      args = with_frame_seek(args, *seek);
      // Selection goes to the front of the chain, so tone mapping and scaling work only on the
      // chosen frame.
      filter = frame_select_filter(*seek) + "," + filter;
    } else {
      // Placed before "-i", the option seeks in the input instead of decoding and discarding
      // everything up to the time.
      args.insert(args.begin(), {"-ss", fixed_decimal(position, 3)});
    }
    std::vector<std::string> argv{ffmpeg, "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(),
                {"-frames:v", "1", "-vf", filter, "-c:v", "mjpeg", "-q:v", "4", "-f", "image2pipe", "pipe:1"});
    process::RunResult run = process::run_capture(argv, kThumbLimit);
    // Empty output is tested separately because ffmpeg can exit with 0 without having written a
    // frame, for instance when the time lies past the end.
    if (run.timed_out || run.exit_code != 0 || run.out.empty()) return failure("Thumbnail failed");
    return Json{{"ok", true}, {"url", "data:image/jpeg;base64," + encode_base64(run.out)}};
  } catch (...) {
    ignore_error("a frame that cannot be extracted is answered as a failed thumbnail");
    return failure("Thumbnail failed");
  }
}

}  // namespace vesk

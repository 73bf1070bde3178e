/*
 * Takes the picture an engine is showing and answers in JSON, either with a small JPEG as a data
 * URL or with the colour at one point. Both ways refuse a missing or closed engine, pause it, and
 * keep their files in a temporary folder held by a local variable. The capture goes from an mpv
 * screenshot through an ffmpeg run to base64 text; the pick asks the engine for pixels in memory
 * and falls back on a screenshot read by the caller's sampler. Standard exceptions raised on the
 * way are logged and become a failure answer.
 */
#include "app/player/frame_capture.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "app/core/base64.h"
#include "app/core/ignore_error.h"
#include "app/core/logger.h"
#include "app/core/number_text.h"
#include "app/core/private_temp.h"
#include "app/core/result.h"
#include "app/info/probing/stream_probe.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk::player {

namespace fs = std::filesystem;

namespace {

// "<prefix><pid>_<nanoseconds><extension>": mpv picks the image format from
// the extension. The file lives in a private folder of its own, since mpv
// writes to whatever name it is given.
std::string frame_file_name(const char* prefix, const char* extension) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::string(prefix) + std::to_string(::getpid()) + "_" + std::to_string(ns) + extension;
}

bool live(const std::shared_ptr<VideoEngine>& engine) { return engine && engine->is_open(); }

// Writes the decoded frame (no subtitles, no OSD) to `file`; false when mpv
// refuses or nothing was written.
bool screenshot_to(VideoEngine& engine, const fs::path& file) {
  if (engine.command({"screenshot-to-file", file.string(), "video"}) < 0) return false;
  std::error_code ec;
  // With the error_code overload a file that was never written gives false instead of an
  // exception.
  return fs::is_regular_file(file, ec);
}

// Resumes the player once, and only when it was playing before the capture.
class Resume {
 public:
  Resume(VideoEngine& engine, bool playing) : engine_(engine), playing_(playing) {}
  ~Resume() { now(); }
  Resume(const Resume&) = delete;
  Resume& operator=(const Resume&) = delete;
  void now() noexcept {
    if (!playing_) return;
    // Cleared before the call, so the destructor does nothing after an explicit now(), even when
    // set() threw.
    playing_ = false;
    // now() is noexcept and also runs from the destructor: an exception leaving it would end the
    // process.
    try {
      engine_.set("pause", false);
    } catch (...) {
      ignore_error("a closed engine stays as it is");
    }
  }

 private:
  VideoEngine& engine_;
  bool playing_;
};

std::string ffmpeg_of(const FrameCaptureTools& tools) {
  return tools.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.ffmpeg;
}

}  // namespace

std::optional<double> point_fraction(const Json& value) {
  std::optional<double> number;
  if (value.is_number() && !value.is_boolean()) number = value.get<double>();
  if (value.is_string()) number = parse_number_text(value.get<std::string>());
  // NaN needs its own test because every comparison with it is false, so it would pass both range
  // checks. The bounds themselves are accepted: 0 and 1 pass, 1.01 does not.
  if (!number || std::isnan(*number) || *number < 0.0 || *number > 1.0) return std::nullopt;
  return number;
}

Json capture_frame(const std::shared_ptr<VideoEngine>& engine, const FrameCaptureTools& tools) {
  if (!live(engine)) return error_result("No player");
  // Must be read before the pause below, or the player would look paused already and never be
  // resumed.
  const bool playing = engine->flag("pause") == false;
  // Stands outside the try block, so early returns and the catch path resume the player as well.
  Resume resume(*engine, playing);
  try {
    PrivateTempDir folder;
    const fs::path file = folder.path() / frame_file_name("vesk_frame_", ".jpg");
    engine->set("pause", true);
    // Read from the engine after pausing: the page's copy lags behind.
    std::optional<double> position = engine->number("time-pos");
    const bool written = screenshot_to(*engine, file);
    resume.now();  // the thumbnail is made while the player goes on
    if (!written) return error_result("Capture failed");
    // The height -2 lets ffmpeg keep the ratio and round to an even number: 1920x1080 becomes
    // 256x144. The JPEG comes back through stdout, so no second file is needed.
    process::RunResult run = process::run_capture({ffmpeg_of(tools), "-v", "error", "-i", media_input_arg(file), "-vf",
                                                   "scale=" + std::to_string(kCaptureThumbWidth) + ":-2", "-c:v",
                                                   "mjpeg", "-q:v", "4", "-f", "image2pipe", "pipe:1"},
                                                  tools.thumb_limit);
    if (run.timed_out)
      throw std::runtime_error("ffmpeg did not finish within " + std::to_string(tools.thumb_limit.count()) + " ms");
    if (run.exit_code != 0 || run.out.empty() || !position) return error_result("Capture failed");
    return Json{{"ok", true}, {"position", *position}, {"url", "data:image/jpeg;base64," + encode_base64(run.out)}};
  } catch (const std::exception& e) {
    app_log().info(std::string("player_capture_frame : ") + e.what());
    return error_result("Capture failed");
  }
}

Json pick_color(const std::shared_ptr<VideoEngine>& engine, const Json& fx_value, const Json& fy_value,
                const FrameCaptureTools& tools) {
  if (!live(engine)) return error_result("No player");
  const std::optional<double> fx = point_fraction(fx_value), fy = point_fraction(fy_value);
  // Checked before the pause, so an invalid point leaves the player as it was.
  if (!fx || !fy) return error_result("Invalid point");
  try {
    engine->set("pause", true);
    // The decoded frame in memory first: no file, no second decode.
    if (std::optional<std::vector<Rgb>> pixels = tools.memory_sample ? engine->sample_pixels(*fx, *fy) : std::nullopt)
      if (std::optional<std::string> hex = median_hex(*pixels)) return Json{{"ok", true}, {"hex", *hex}};
    PrivateTempDir folder;
    // PNG is lossless, so the file does not shift the colour that is read from it.
    const fs::path file = folder.path() / frame_file_name("vesk_pick_", ".png");
    if (!screenshot_to(*engine, file) || !tools.sample_image) return error_result("Capture failed");
    std::optional<std::string> hex = tools.sample_image(file, *fx, *fy);
    if (!hex) return error_result("Capture failed");
    return Json{{"ok", true}, {"hex", *hex}};
  } catch (const std::exception& e) {
    app_log().info(std::string("player_pick_color : ") + e.what());
    return error_result("Capture failed");
  }
}

}  // namespace vesk::player

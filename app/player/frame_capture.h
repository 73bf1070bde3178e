#pragma once
// The frame the player shows, taken from the engine itself: a small JPEG of
// it for the frame picker, and the colour at a point for the eyedropper.
// Both pause the player first; the capture resumes a player that was
// playing, the pick leaves it paused on the frame the user aims at.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/player/video_engine.h"

namespace vesk::player {

// Width in pixels of the captured thumbnail; the height keeps the aspect ratio.
inline constexpr int kCaptureThumbWidth = 256;

struct FrameCaptureTools {
  std::string ffmpeg;  // empty: the start-up ffmpeg
  // The median colour of the square around (fx, fy) of an image file, the
  // way taken when the engine gives no picture in memory.
  std::function<std::optional<std::string>(const std::filesystem::path&, double, double)> sample_image;
  // false: straight to the screenshot way (tests of that way).
  bool memory_sample = true;
  // The thumbnail's ffmpeg run is killed past this.
  std::chrono::milliseconds thumb_limit{15000};
};

// {"ok": true, "position", "url": "data:image/jpeg;base64,..."}; "No player"
// or "Capture failed" otherwise.
Json capture_frame(const std::shared_ptr<VideoEngine>& engine, const FrameCaptureTools& tools);

// `fx`, `fy`: numbers or texts holding numbers, 0 to 1. {"ok": true, "hex":
// "#RRGGBB"}; "No player", "Invalid point" or "Capture failed" otherwise.
Json pick_color(const std::shared_ptr<VideoEngine>& engine, const Json& fx, const Json& fy,
                const FrameCaptureTools& tools);

// A point's fraction as the page sends it: a number, or a text holding one,
// within 0 to 1; none otherwise.
std::optional<double> point_fraction(const Json& value);

}  // namespace vesk::player

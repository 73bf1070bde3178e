#pragma once
// A small JPEG of one frame of a local video, for the page's frame picker:
// the frame the export gives for the same time (HDR sources tone-mapped
// first), 256 pixels wide.
#include <string>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr int kFrameThumbWidth = 256;

struct FrameThumbnailTools {
  std::string ffmpeg;  // empty: the start-up ffmpeg
  FfprobeOptions probe;
};

// `args` {"path", "time"} (null counts as {}): {"ok": true, "url":
// "data:image/jpeg;base64,..."}, or {"ok": false, "error"} with "Invalid
// time", "File not found", "ffmpeg not found" or "Thumbnail failed", tested
// in that order. A negative time is 0; the run is limited to 15 s.
Json frame_thumbnail(const Json& args, const FrameThumbnailTools& tools = {});

}  // namespace vesk

#pragma once
// One frame of a video exported as a still image: the frame shown at the
// picker's time, decoded from its key frame (a seek before the input to
// just before that key frame, fast on any file, then the frame picked by
// its place after it; without readable packets, the seek half a frame
// early), and the frame's own filters (HDR tone mapping, square pixels,
// crop) ahead of the base edits.
#include <filesystem>
#include <optional>
#include <string>

#include "app/image/image_containers.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

// The frame values of one conversion, read once from its first input.
struct FrameExport {
  std::optional<double> frame_time;  // nullopt: no frame export
  std::optional<std::string> hdr_chain;
  std::optional<std::string> pixel_fix;
  std::optional<std::string> crop;
};

// `args` with the seek of locate_frame before its first "-i" (or, when it
// finds nothing, "-ss <frame_seek_start>") and the frame chain (the
// present ones of the frame's select filter, hdr_chain, pixel_fix, crop,
// joined by ",") in front of its "-vf" value, or as a new "-vf" before the
// output. Without a frame time, `args` unchanged (and no probe runs).
ImageArgs with_frame(const ImageArgs& args, const FrameExport& frame, const FfprobeOptions& probe = {});

// The seek start for the frame that holds `frame_time`: half a frame period
// earlier at the first readable positive rate of the video, never below 0;
// the time itself (at least 0) when no rate reads.
double frame_seek_start(const std::filesystem::path& video, double frame_time, const FfprobeOptions& probe = {});

// The player engine's rendering of an HDR frame: not available here, so
// HDR frames take the ffmpeg tone mapping. Always false; writes nothing.
bool render_frame_like_player(const std::filesystem::path& source, double time,
                              const std::filesystem::path& destination_png, double timeout_s = 60.0);

}  // namespace vesk

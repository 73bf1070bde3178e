#pragma once
// Where ffmpeg must seek to give the frame a player shows at a time of a
// video: the frame whose display interval holds the time (the last one
// that starts at or before it), decoded from the key frame that opens its
// group. The frames are read from the stream's own packets around the
// time, so a file whose timestamps start at an hour (a broadcast
// transport stream), a variable frame rate or a seek that lands between
// key frames (MPEG transport and program streams keep no index) all give
// that frame, not its neighbour or a picture decoded from a missing
// reference.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/info/probing/stream_probe.h"

namespace vesk {

struct FrameSeek {
  double input_seek = 0;   // "-ss" before "-i": just before the key frame, from the file's start
  double output_seek = 0;  // "-ss" after "-i": from there to just before the frame
  double frame_time = 0;   // the frame's own time from the file's start
};

// nullopt when the first video stream's packets around `time` (seconds from
// the file's start, as a player counts) cannot be read.
std::optional<FrameSeek> locate_frame(const std::filesystem::path& video, double time,
                                      const FfprobeOptions& probe = {});

// `args` (an ffmpeg argument list without the program, holding one "-i")
// with the two seeks of `seek` around its input, written with three decimals.
std::vector<std::string> with_frame_seek(const std::vector<std::string>& args, const FrameSeek& seek);

}  // namespace vesk

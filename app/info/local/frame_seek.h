#pragma once
// Where ffmpeg must decode to give the frame a player shows at a time of a
// video: the frame whose display interval holds the time (the last one
// that starts at or before it), decoded from the key frame that opens its
// group. The frames are read from the stream's own packets around the
// time, so a file whose timestamps start at an hour (a broadcast
// transport stream), a variable frame rate or a seek that lands between
// key frames (MPEG transport and program streams keep no index) all give
// that frame, not its neighbour or a picture decoded from a missing
// reference. ffmpeg then picks the frame by its place after the key frame,
// not by its timestamp: on a program stream whose key and reference frames
// carry no presentation time, the times ffmpeg gives the frames decoded
// after a seek are off by a few frames.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/info/probing/stream_probe.h"

namespace vesk {

struct FrameSeek {
  double input_seek = 0;     // "-ss" before "-i": just before the key frame, from the file's start
  double frame_time = 0;     // the frame's own time from the file's start
  double key_time = 0;       // the key frame's time from the input seek
  double key_margin = 0;     // how far the decoded key frame's time may lie from key_time
  int frames_after_key = 0;  // frames shown from the key frame on before the frame
};

// nullopt when the first video stream's packets around `time` (seconds from
// the file's start, as a player counts) cannot be read.
std::optional<FrameSeek> locate_frame(const std::filesystem::path& video, double time,
                                      const FfprobeOptions& probe = {});

// `args` (an ffmpeg argument list without the program, holding one "-i")
// with the seek of `seek` before its input (times with three decimals): no
// frame is dropped by its timestamp, and the input is read no further than
// a while past the frame.
std::vector<std::string> with_frame_seek(const std::vector<std::string>& args, const FrameSeek& seek);

// The filter that keeps only the frame of `seek` among the frames decoded
// with with_frame_seek: the first key frame decoded within key_margin of
// key_time, then the frames_after_key-th frame after it. It goes first in
// the video filter chain.
std::string frame_select_filter(const FrameSeek& seek);

}  // namespace vesk

#pragma once
// Two preparations of an ffmpeg command text before it runs: its output
// folder is created when missing, and the source's start timecode is carried
// into a MOV or MP4 output (an output made from a clip with a timecode, a
// proxy for instance, would otherwise start at 00:00:00:00, and editing
// software could not relink it to its source). Both give way silently.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/info/probing/stream_probe.h"

namespace vesk::jobs {

// "HH:MM:SS" then ":", ";" or "." and two or three digits.
bool is_timecode(std::string_view text);

// The folder of the command's output (an absolute path with a media
// extension, optionally quoted, at the very end of the text), created with
// its parents when missing; the folder's path when it was created, nothing
// otherwise (no such output, the folder exists, or it could not be made).
std::optional<std::string> create_missing_output_folder(std::string_view args);

struct TimecodeProbe {
  std::string program = ffprobe_program();
  std::chrono::milliseconds timeout{15000};
};

// The command with "-timecode <source timecode> " put right before its
// quoted .mov or .mp4 output, when it has exactly one quoted "-i" input that
// is an existing file carrying a timecode; the command unchanged otherwise
// (also when it sets "-timecode" itself or cuts its start with "-ss ").
// Never throws.
std::string with_source_timecode(std::string_view args, const TimecodeProbe& probe = {});

}  // namespace vesk::jobs

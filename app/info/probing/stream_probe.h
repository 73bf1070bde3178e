#pragma once
// Running ffprobe for the stream probes: which program, how a media path is
// passed, and its JSON output read back.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// The ffprobe executable the probes run.
std::string ffprobe_program();

struct FfprobeOptions {
  std::string program = ffprobe_program();
  // Zero means the probe's own limit.
  std::chrono::milliseconds timeout{0};
};

// A media path as an ffmpeg/ffprobe argument: made absolute, so a name that
// starts with "-" is never read as an option nor a "proto:" prefix as a
// protocol.
std::string media_input_arg(const std::filesystem::path& path);

struct FfprobeOutput {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;  // standard output, ill-formed UTF-8 replaced
};

// Runs `argv` (program first) with standard output and error captured and the
// time-out applied (the child is killed past it). Throws
// process::SpawnError when the program cannot be started.
FfprobeOutput run_ffprobe(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::optional<std::filesystem::path>& cwd = std::nullopt);

// ffprobe's JSON output as a map: empty output, null and an empty document
// read as {}; integers beyond 64 bits keep their digits. Throws nlohmann's
// parse_error when it is not exactly one JSON document.
Json parse_ffprobe_json(const std::string& out);

}  // namespace vesk

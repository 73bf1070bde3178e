/*
 * Runs ffprobe as a child process and prepares what goes in and comes out. A caller puts the
 * program and an absolute media path into argv, run_ffprobe returns the repaired output text, and
 * parse_ffprobe_json can turn that text into JSON.
 */
#include "app/info/probing/stream_probe.h"

#include "app/core/json_parse.h"
#include "app/core/unicode_text.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

std::string ffprobe_program() { return resolved_binary_path("ffprobe"); }

std::string media_input_arg(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  // If the path cannot be made absolute, it is passed as given instead of failing.
  return (ec ? path : absolute).string();
}

FfprobeOutput run_ffprobe(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          const std::optional<std::filesystem::path>& cwd) {
  process::SpawnOptions base;
  base.cwd = cwd;
  auto run = process::run_capture(argv, timeout, std::nullopt, base);
  // A time-out is reported in the result and not thrown, so callers must test timed_out
  // themselves.
  return {run.exit_code, run.timed_out, utf8_with_replacement(run.out)};
}

Json parse_ffprobe_json(const std::string& out) {
  if (out.empty()) return Json::object();
  Json data = parse_json_exact(out);
  if (data.is_null() || (data.is_object() && data.empty())) return Json::object();
  return data;
}

}  // namespace vesk

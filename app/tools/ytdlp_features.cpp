#include "app/tools/ytdlp_features.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/core/logger.h"
#include "app/core/text.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// One program file as it is now: a self-update replaces the file.
struct ProgramFile {
  std::string path;
  std::optional<fs::file_time_type> modified;
  bool operator<(const ProgramFile& o) const { return std::tie(path, modified) < std::tie(o.path, o.modified); }
};

ProgramFile program_file(const std::string& program) {
  std::error_code ec;
  auto time = fs::last_write_time(program, ec);
  return {program, ec ? std::nullopt : std::optional(time)};
}

struct Answers {
  std::mutex mutex;
  std::map<ProgramFile, bool> js_runtimes;
};

Answers& answers() {
  static Answers* a = new Answers();  // outlives every thread that may still ask
  return *a;
}

}  // namespace

bool ytdlp_rejects_option(std::string_view output, std::string_view option) {
  std::string low = to_lower_ascii(output);
  return low.find("no such option: " + to_lower_ascii(option)) != std::string::npos;
}

bool ytdlp_accepts_js_runtimes(const std::string& program, std::chrono::milliseconds timeout) {
  Answers& a = answers();
  // Held during the probe: callers at the same moment wait for its answer
  // rather than start a second yt-dlp.
  std::lock_guard lock(a.mutex);
  ProgramFile file = program_file(program);
  if (auto it = a.js_runtimes.find(file); it != a.js_runtimes.end()) return it->second;
  // No link: yt-dlp reads its options, then stops ("no such option", or that
  // it needs a link) without any network access.
  process::RunResult run;
  try {
    run = process::run_capture({program, "--ignore-config", std::string(kYtdlpJsRuntimesOption), "node", "--simulate"},
                               timeout);
  } catch (const std::exception&) {
    return true;
  }
  if (run.timed_out) return true;
  bool accepts = !ytdlp_rejects_option(run.err + run.out, kYtdlpJsRuntimesOption);
  if (!accepts) app_log().info("yt-dlp at " + program + " does not know --js-runtimes; runs go without it");
  a.js_runtimes[file] = accepts;
  return accepts;
}

bool note_ytdlp_js_runtimes_rejection(const std::string& program, std::string_view output) {
  if (!ytdlp_rejects_option(output, kYtdlpJsRuntimesOption)) return false;
  Answers& a = answers();
  std::lock_guard lock(a.mutex);
  a.js_runtimes[program_file(program)] = false;
  return true;
}

std::vector<std::string> without_js_runtimes(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == kYtdlpJsRuntimesOption) {
      ++i;  // and its value
      continue;
    }
    if (starts_with(args[i], std::string(kYtdlpJsRuntimesOption) + "=")) continue;
    out.push_back(args[i]);
  }
  return out;
}

std::vector<std::string> js_runtimes_args(const std::string& program, const std::string& value) {
  if (!ytdlp_accepts_js_runtimes(program)) return {};
  return {std::string(kYtdlpJsRuntimesOption), value};
}

void forget_ytdlp_features() {
  Answers& a = answers();
  std::lock_guard lock(a.mutex);
  a.js_runtimes.clear();
}

}  // namespace vesk

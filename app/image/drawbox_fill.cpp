/*
 * Finds out by experiment whether drawbox's replace mode works: one ffmpeg run fills a generated
 * half-transparent frame, and exit code 0 means yes. Answers sit in a process-wide map under the
 * resolved program path, each beside the file stamp it belongs to, so a replaced program is tried
 * again. The mutex covers the map alone, not the run, so two threads that both miss may each run
 * ffmpeg.
 */
#include "app/image/drawbox_fill.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/process.h"

namespace vesk {

namespace {

// A program file is the same while its identity and change time stay.
using FileStamp = std::tuple<dev_t, ino_t, long long, long long>;

struct Answers {
  std::mutex mutex;
  std::map<std::string, std::pair<FileStamp, bool>> by_program;
};

Answers& answers() {
  static auto* a = new Answers();  // outlives every command thread that may still ask
  return *a;
}

std::optional<FileStamp> stamp_of(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace

bool ffmpeg_fills_alpha_with_drawbox_replace(const std::string& ffmpeg, std::chrono::milliseconds timeout) {
  std::optional<std::filesystem::path> found = process::which(ffmpeg);
  if (!found) return false;
  std::string program = found->string();
  // Taken before the run: if the program is replaced meanwhile, the answer is stored under the old
  // stamp and the next call asks again.
  std::optional<FileStamp> stamp = stamp_of(program);
  Answers& a = answers();
  {
    std::lock_guard lock(a.mutex);
    auto known = a.by_program.find(program);
    if (known != a.by_program.end() && stamp && known->second.first == *stamp) return known->second.second;
  }
  process::RunResult run;
  try {
    run = process::run_capture(
        {program, "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=red@0.5:s=16x16:d=1,format=rgba",
         "-frames:v", "1", "-filter_complex",
         "split[a][b];[b]drawbox=c=white@1:replace=1:t=fill[c];[c][a]overlay=format=auto", "-f", "null", "-"},
        timeout);
  } catch (const std::exception&) {
    return false;
  }
  if (run.timed_out) return false;
  // A non-zero exit code is a kept answer too, unlike the early returns above.
  bool fills = run.exit_code == 0;
  if (stamp) {
    std::lock_guard lock(a.mutex);
    a.by_program[program] = {*stamp, fills};
  }
  return fills;
}

void forget_drawbox_fill_answers() {
  Answers& a = answers();
  std::lock_guard lock(a.mutex);
  a.by_program.clear();
}

}  // namespace vesk

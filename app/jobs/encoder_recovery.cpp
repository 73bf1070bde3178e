/*
 * Answers questions about an ffmpeg run from its argument list and output lines: which GPU encoder
 * it selected, what software encoder replaces it, which line shows it failing, and whether an
 * empty output is left to delete. The lookups share only the constant encoder table, and
 * gpu_encoder_of recognises just the names that are its keys. The three rebuilders return nullopt
 * for any input, and the forget and record functions do nothing.
 */
#include "app/jobs/encoder_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::jobs {

// The rebuilders know no failure yet: every failed run is reported as it is.
std::optional<ArgList> stream_copy_reencode_args(const ArgList&, const ArgList&) { return std::nullopt; }
std::optional<ArgList> gpu_encoder_cpu_fallback_args(const ArgList&, const ArgList&) { return std::nullopt; }
std::optional<ArgList> encoder_settings_fallback_args(const ArgList&, const ArgList&) { return std::nullopt; }

void forget_cached_gpu_encoder(const std::string&) {}  // no disk cache on Linux
void forget_encoder_probe(const std::string&) {}
void record_gpu_fallback(const std::string&, const std::string&, const std::optional<std::string>&) {}

const std::map<std::string, std::string>& gpu_software() {
  static const std::map<std::string, std::string> table = {
      {"h264_nvenc", "libx264"},  {"h264_amf", "libx264"},  {"h264_qsv", "libx264"},
      {"hevc_nvenc", "libx265"},  {"hevc_amf", "libx265"},  {"hevc_qsv", "libx265"},
      {"av1_nvenc", "libsvtav1"}, {"av1_amf", "libsvtav1"}, {"av1_qsv", "libsvtav1"}};
  return table;
}

std::pair<std::optional<std::string>, std::optional<size_t>> gpu_encoder_of(const ArgList& cmd) {
  std::pair<std::optional<std::string>, std::optional<size_t>> found;
  // Stopping one short of the end keeps cmd[i + 1] valid when the option comes last; a later GPU
  // match overwrites an earlier one. {"ffmpeg", "-c:v", "h264_qsv", "out.mp4"} gives "h264_qsv"
  // and index 2.
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    if ((cmd[i] == "-c:v" || cmd[i] == "-vcodec") && gpu_software().count(cmd[i + 1])) found = {cmd[i + 1], i + 1};
  return found;
}

std::optional<std::string> gpu_encoder_failure_line(const std::string& enc, const ArgList& lines_lower) {
  // The lines are lower-cased, so `enc` must be lower case to match. For "h264_nvenc" the second
  // mark is "[h264_nvenc @".
  const std::string marks[] = {"/" + enc + " @", "[" + enc + " @", "enc:" + enc + " @"};
  for (const auto& line : lines_lower) {
    bool marked = false;
    for (const auto& m : marks) marked = marked || line.find(m) != std::string::npos;
    if (marked && (line.find("error") != std::string::npos || line.find("could not") != std::string::npos)) return line;
  }
  return std::nullopt;
}

std::optional<std::string> remove_empty_ffmpeg_output(const ArgList& cmd) {
  if (cmd.empty()) return std::nullopt;
  std::string out = cmd.back();
  size_t first = out.find_first_not_of('"');
  if (first == std::string::npos) return std::nullopt;
  // With quotes around a.mp4, first is 1 and the last kept index is 5, so 5 - 1 + 1 = 5 characters
  // remain.
  out = out.substr(first, out.find_last_not_of('"') - first + 1);
  if (out == "-") return std::nullopt;
  struct stat st {};
  // Devices can report size 0 too, so only a regular file may reach the unlink.
  if (::stat(out.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return std::nullopt;
  if (::unlink(out.c_str()) != 0) return std::nullopt;
  return out;
}

}  // namespace vesk::jobs

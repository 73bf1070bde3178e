/*
 * Builds yt-dlp's metadata command, runs it as a child process and returns the exit status with
 * the decoded output. run_info takes the finished command through run_once, and repeats it at most
 * once, without the option that yt-dlp refused. A run stopped by the time limit carries status -1;
 * run_info and keep_info_run both test for that value, so the three must agree on it. While
 * run_once works, the child stays in the shared registry, where a cancel can find it.
 */
#include "app/info/online/video_info_run.h"

#include <iostream>

#include "app/core/folders.h"
#include "app/core/unicode_text.h"
#include "app/info/online/video_info_record.h"
#include "app/sites/generic_title.h"
#include "app/sites/ytdlp_errors.h"
#include "app/tools/binaries.h"
#include "app/tools/output_decoding.h"
#include "app/tools/tool_run.h"
#include "app/tools/ytdlp_features.h"

namespace vesk {

namespace pp = process;
using Clock = std::chrono::steady_clock;

const std::vector<std::string>& kYoutubeSabrExtractorArgs() {
  static const std::vector<std::string> args{"--extractor-args", "youtube:player_client=default,visionos"};
  return args;
}

// Tenths are cut, not rounded: 30000 ms gives "30s", 1500 gives "1.5s" and 1290 gives "1.2s".
std::string info_run_limit_label(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100) + "s";
}

std::vector<std::string> info_run_base_args(const std::filesystem::path& ytdlp, bool playlist_link) {
  std::vector<std::string> args{ytdlp.string()};
  if (playlist_link)
    args.insert(args.end(), {"--flat-playlist", "--dump-json", "--no-warnings", "--socket-timeout", "15"});
  else args.insert(args.end(), {"--dump-json", "--no-download", "--no-warnings", "--socket-timeout", "15"});
  auto js = js_runtimes_args(ytdlp.string(), js_runtimes_value());
  args.insert(args.end(), js.begin(), js.end());
  args.insert(args.end(), kYoutubeSabrExtractorArgs().begin(), kYoutubeSabrExtractorArgs().end());
  args.insert(args.end(), generic_title_args().begin(), generic_title_args().end());
  if (!playlist_link) args.emplace_back("--no-playlist");
  return args;
}

// Lines that do not begin with "{" are passed over, so other text printed before the JSON does not
// spoil a result. The JSON itself is not parsed here.
bool keep_info_run(const ToolRunResult& result) {
  if (result.returncode == -1 || ytdlp_block_reason(result.err)) return false;
  for (const std::string& line : output_lines(result.out))
    if (trim_unicode_start(line).starts_with('{')) return true;
  return false;
}

namespace {

ToolRunResult run_once(const std::vector<std::string>& cmd_info, int current_try, InfoProcesses& registry,
                       const InfoRunLimits& limits) {
  pp::SpawnOptions options;
  options.argv = with_utf8_output(cmd_info);
  if (!app_folders().base_dir.empty()) options.cwd = app_folders().base_dir;
  InfoProcess process = pp::ChildProcess::spawn(options);
  pp::bind_to_app_lifetime(*process);
  // Held as a local so that the registration lasts through the reading, the kill and the final
  // wait, whichever return is taken.
  InfoProcessRegistration registration(registry, process);

  std::string out, err;
  // One deadline covers both reading the pipes and waiting for the exit; the wait gets what the
  // reading left over, and never a negative time.
  auto deadline = Clock::now() + limits.limit;
  std::optional<int> status;
  if (pp::drain_output(*process, out, err, deadline))
    status = process->wait_for(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                                        std::chrono::milliseconds(0)));
  if (status) return {cmd_info, *status, tool_text(out), tool_text(err)};

  std::string label = info_run_limit_label(limits.limit);
  std::cout << "[get_video_info] Try " << current_try << " timed out after " << label
            << " -- killing process tree (PID " << process->pid() << ")" << std::endl;
  kill_info_process_tree(process);
  // What the pipes still hold, without waiting on a descendant that escaped
  // the kill and keeps them open.
  pp::drain_output(*process, out, err, Clock::now() + limits.drain_after_kill);
  // The wait has no limit of its own, so it must come after the kill.
  process->wait();
  std::string err_text = tool_text(err);
  if (err_text.empty()) err_text = "yt-dlp timed out after " + label;
  return {cmd_info, -1, tool_text(out), err_text};
}

}  // namespace

ToolRunResult run_info(const std::vector<std::string>& cmd_info, int current_try, InfoProcesses& registry,
                       const InfoRunLimits& limits) {
  ToolRunResult result = run_once(cmd_info, current_try, registry, limits);
  // A yt-dlp that turned out not to know "--js-runtimes" is asked again without it.
  if (result.returncode != -1 && !cmd_info.empty() &&
      note_ytdlp_js_runtimes_rejection(cmd_info.front(), result.err + result.out)) {
    std::vector<std::string> retry = without_js_runtimes(cmd_info);
    // An unchanged size means there was no option to remove, and the same command would fail
    // again. The second run gets the full time limit anew.
    if (retry.size() != cmd_info.size()) return run_once(retry, current_try, registry, limits);
  }
  return result;
}

}  // namespace vesk

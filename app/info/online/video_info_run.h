#pragma once
// One metadata try of the link information command: its yt-dlp argument
// list, whether its result may be reused, and the run itself (UTF-8 output,
// registered for cancelling, a time limit past which the whole process tree
// is killed).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/info/online/video_info_processes.h"
#include "app/sites/run_memo.h"

namespace vesk {

// The extractor arguments that choose YouTube's player clients; sent for
// every link, YouTube or not.
const std::vector<std::string>& kYoutubeSabrExtractorArgs();

inline constexpr std::chrono::seconds kInfoRunLimit{30};
// How long the pipes are still read after the tree was killed.
inline constexpr std::chrono::seconds kInfoDrainAfterKill{2};

struct InfoRunLimits {
  std::chrono::milliseconds limit = kInfoRunLimit;
  std::chrono::milliseconds drain_after_kill = kInfoDrainAfterKill;
};

// "30s" for the default limit: how the time-out texts name it.
std::string info_run_limit_label(std::chrono::milliseconds limit);

// The argument list of a try before its cookie options, end of options and
// link: a flat listing ("--flat-playlist --dump-json") for a playlist link,
// else one item ("--dump-json --no-download ... --no-playlist").
std::vector<std::string> info_run_base_args(const std::filesystem::path& ytdlp, bool playlist_link);

// A result worth reusing: not timed out, with a JSON line on standard
// output, and no site block on standard error.
bool keep_info_run(const ToolRunResult& result);

// `run_info`: runs `cmd_info` (with yt-dlp's UTF-8 option added) in
// base_dir, registered in `registry` while it runs. Past the limit it prints
// the time-out line, kills the tree and returns -1 with what the pipes held
// (standard error "yt-dlp timed out after 30s" when it had nothing). A run
// that yt-dlp refused for "--js-runtimes" is made again without it. Throws
// SpawnError when yt-dlp cannot start and the kill's failure when the tree
// cannot be killed.
ToolRunResult run_info(const std::vector<std::string>& cmd_info, int current_try, InfoProcesses& registry,
                       const InfoRunLimits& limits = {});

}  // namespace vesk

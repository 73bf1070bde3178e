// The launcher: one run of yt-dlp or ffmpeg becomes the current job.
#include <algorithm>
#include <filesystem>

#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/jobs/engine/command_guard.h"
#include "app/jobs/engine/job_engine.h"
#include "app/jobs/engine/job_worker.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/generic_title.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/subtitle_sidecar.h"
#include "app/sites/subtitle_streams.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

namespace {

// How long a launch waits for the worker of a job that has ended: the page
// starts the next queue item as soon as it hears of the end, while the worker
// still removes its cookie copy and marks itself done.
constexpr std::chrono::seconds kEndedWorkerGrace{5};

bool contains(const ArgList& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The token after the first "-i" ("" when "-i" is last).
std::string input_of(const ArgList& args) {
  auto it = std::find(args.begin(), args.end(), "-i");
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

void remove_cookie_file(const RunCommandOptions& o) {
  std::error_code ec;
  if (o.cleanup_cookies_path && !o.cleanup_cookies_path->empty() && fs::exists(*o.cleanup_cookies_path, ec))
    fs::remove(*o.cleanup_cookies_path, ec);
}

// The extraction cache's own metadata file after --load-info-json: the run
// builder puts it there itself, so it is no injected option.
bool is_own_info_json(const std::string& token) {
  std::error_code ec;
  fs::path file = fs::weakly_canonical(fs::absolute(token), ec);
  if (ec) return false;
  fs::path cache = fs::weakly_canonical(fs::absolute(info_json_dir()), ec);
  if (ec) return false;
  return file.parent_path() == cache && ends_with(file.filename().string(), ".info.json");
}

}  // namespace

Json JobEngine::refuse_launch(const RunCommandOptions& options) {
  if (options.signal_completion) js_download_finished(-1);
  remove_cookie_file(options);
  return Json{{"ok", false}};
}

Json JobEngine::refuse_unsafe_option(const std::string& argument, const RunCommandOptions& options) {
  std::string flag_name = trim(argument.substr(0, argument.find('=')));
  app_log().error("Blocked injected yt-dlp option: " + flag_name);
  js_append_log("ERROR: blocked unsafe download option '" + flag_name +
                "'. The URL or a field likely contains a stray quote (\").");
  Json refused = refuse_launch(options);
  refused["error"] = "unsafe option blocked";
  return refused;
}

Json JobEngine::run_command(const std::string& binary_path, const std::string& arg_string,
                            const RunCommandOptions& options) {
  // One job at a time: a launch never resets the state under a running worker.
  if (!state_.reserve_worker(kEndedWorkerGrace)) {
    app_log().warning("Launch refused: a job is still running (binary=" + fs::path(binary_path).filename().string() +
                      ")");
    js_append_log("ERROR: another job is still running - wait for it to end or cancel it first.");
    remove_cookie_file(options);
    return busy_refusal();
  }

  // Released when the launch is refused, or a helper below fails (that
  // failure reaches the caller); the worker releases it once started.
  struct Reservation {
    JobState& state;
    bool held = true;
    ~Reservation() {
      if (held) state.release_worker();
    }
  } reservation{state_};

  ArgList args_list;
  try {
    args_list = split_command_args(arg_string);
  } catch (const CommandParseError& e) {
    app_log().error(std::string("Command argument parsing failed: ") + e.what());
    js_append_log(std::string("ERROR parsing args: ") + e.what());
    return refuse_launch(options);
  }

  // ffmpeg's separate subtitle file: one output per text track of the input.
  std::string name_lower = to_lower_ascii(fs::path(binary_path).filename().string());
  if (name_lower.find("ffmpeg") != std::string::npos) {
    if (!args_list.empty() && ends_with(to_lower_ascii(args_list.back()), ".srt") && contains(args_list, "-i"))
      args_list = expand_subtitle_sidecar(args_list, subtitle_streams(input_of(args_list)));
    bool language_maps = std::any_of(args_list.begin(), args_list.end(),
                                     [](const std::string& a) { return starts_with(a, kSubtitleLanguageMapPrefix); });
    if (language_maps && contains(args_list, "-i"))
      args_list = resolve_subtitle_language_maps(args_list, subtitle_stream_languages(input_of(args_list)));
  }

  if (to_lower_ascii(binary_path).find("yt-dlp") != std::string::npos) {
    ArgList guarded = args_list;
    if (options.info_json_fallback_url && !options.info_json_fallback_url->empty() &&
        std::count(args_list.begin(), args_list.end(), "--load-info-json") == 1) {
      auto it = std::find(guarded.begin(), guarded.end(), "--load-info-json");
      if (it + 1 != guarded.end() && is_own_info_json(*(it + 1))) guarded.erase(it, it + 2);
    }
    // The program's own title fix is no injected option, whoever wrote it.
    auto fix = std::search(guarded.begin(), guarded.end(), generic_title_args().begin(), generic_title_args().end());
    if (fix != guarded.end()) guarded.erase(fix, fix + 2);
    if (std::optional<std::string> bad = find_dangerous_ytdlp_arg(guarded)) return refuse_unsafe_option(*bad, options);
  }

  CancelCleanup cleanup{temp_job_stems(args_list), cancel_output_target(binary_path, args_list)};
  auto worker = std::make_shared<JobWorker>(*this, binary_path, std::move(args_list), options);
  state_.launch(std::move(cleanup));
  reservation.held = false;  // from here the worker releases it when it ends
  try {
    start_detached("job worker", [worker] { worker->run(); });
  } catch (...) {
    state_.end_job();
    state_.worker_finished();
    throw;
  }
  return Json{{"ok", true}};
}

}  // namespace vesk::jobs

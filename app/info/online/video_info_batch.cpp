// start_video_info_batch: many links of one service resolved in one yt-dlp
// process, which takes them one after the other and prints one JSON line per
// link as soon as it is done; each line is matched to its target, summarised
// and pushed to the page at once ("onVideoInfoResult"), and one closing
// event ("onVideoInfoBatchDone") ends the batch. A standard-error reader
// kills the run at the first site block, a watchdog kills it when it lasts
// too long, and a run whose cookies failed is followed by one run without
// cookies for the links still unanswered.
#include "app/info/online/video_info_batch.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/core/folders.h"
#include "app/core/ignore_error.h"
#include "app/core/json_forms.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/info/online/video_info.h"
#include "app/info/online/video_info_pipe_lines.h"
#include "app/info/online/video_info_record.h"
#include "app/sessions/temp_cookie_file.h"
#include "app/sites/generic_title.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_store.h"
#include "app/sites/link_rules.h"
#include "app/sites/ytdlp_errors.h"
#include "app/tools/binaries.h"
#include "app/tools/output_decoding.h"
#include "app/tools/ytdlp_features.h"

namespace fs = std::filesystem;

namespace vesk {

namespace pp = process;
using Clock = std::chrono::steady_clock;

namespace {

// Shared with the threads of a run, which may outlive the run itself.
struct BatchBlock {
  std::mutex mutex;
  std::optional<std::string> reason;  // set once, by the first block seen
};

// Kills a run's tree; the reader, the watchdog and the output loop's
// failure path call it, and a tree that is already gone is no error.
void kill_run_tree(const InfoProcess& process) {
  try {
    kill_info_process_tree(process);
  } catch (const std::exception&) {
    ignore_error("a tree that is already gone is no error");
  }
}

// A run's standard-error reader: the lines it read, and whether it ended.
struct StderrReader {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::vector<std::string> lines;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  void end() {
    std::lock_guard lock(mutex);
    ended = true;
    ended_cv.notify_all();
  }
  // The lines read, once the reader ended or `wait` passed.
  std::vector<std::string> lines_when_ended(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    ended_cv.wait_for(lock, wait, [&] { return ended; });
    return lines;
  }
};

// A one-shot timer that kills the run's tree unless it is cancelled first.
struct Watchdog {
  std::mutex mutex;
  std::condition_variable cv;
  bool cancelled = false;

  void cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    cv.notify_all();
  }
};

// Once the process itself has ended, its pipes are read for a short while
// more: a descendant that escaped the kill may hold them open.
PipeLines::Deadline drain_deadline(const InfoProcess& process, std::chrono::milliseconds drain) {
  auto exited_at = std::make_shared<std::optional<Clock::time_point>>();
  return [process, drain, exited_at]() -> std::optional<Clock::time_point> {
    if (!*exited_at && process->poll()) *exited_at = Clock::now();
    if (*exited_at) return **exited_at + drain;
    return std::nullopt;
  };
}

// Notes the first block a line shows; true for that first one.
bool first_block(BatchBlock& block, const std::string& line) {
  std::optional<std::string> reason = ytdlp_block_reason(line);
  if (!reason) return false;
  std::lock_guard lock(block.mutex);
  if (block.reason) return false;
  block.reason = reason;
  return true;
}

// Reads the run's standard error on a thread of its own; with YouTube
// links, the first site block kills the run.
std::shared_ptr<StderrReader> start_stderr_reader(const InfoProcess& process, std::shared_ptr<BatchBlock> block,
                                                  bool any_youtube, std::chrono::milliseconds drain) {
  auto reader = std::make_shared<StderrReader>();
  start_detached("video-info-stderr", [reader, process, block = std::move(block), any_youtube, drain] {
    struct Ended {
      StderrReader& r;
      ~Ended() { r.end(); }
    } ended{*reader};
    PipeLines lines(process->stderr_fd());
    auto deadline = drain_deadline(process, drain);
    while (auto line = lines.next(deadline)) {
      reader->add(trim_unicode_end(*line));
      if (any_youtube && first_block(*block, *line)) kill_run_tree(process);
    }
  });
  return reader;
}

// Kills the run's tree after `limit`, unless cancelled first.
std::shared_ptr<Watchdog> start_watchdog(const InfoProcess& process, std::chrono::milliseconds limit) {
  auto watchdog = std::make_shared<Watchdog>();
  start_detached("video-info-watchdog", [watchdog, process, limit] {
    std::unique_lock lock(watchdog->mutex);
    if (watchdog->cv.wait_for(lock, limit, [&] { return watchdog->cancelled; })) return;
    lock.unlock();
    kill_run_tree(process);
  });
  return watchdog;
}

// One yt-dlp run of the batch: its command and the cookie file it reads
// (removed when the run ends, however it ends).
struct BatchCommand {
  std::vector<std::string> argv;
  std::optional<TempCookieFile> cookie_file;
  std::optional<std::string> jar_txt;
  std::string auth_tag;
  bool with_js_runtimes = false;
  bool any_youtube = false;
};

// A target that got no extraction: the base keys, then `cancelled` or `blocked`.
Json batch_failure(std::string_view error, const char* marker = nullptr, Json value = nullptr) {
  Json record = video_info_failure(error);
  if (marker) record[marker] = std::move(value);
  return record;
}

}  // namespace

class VideoInfoBatch {
 public:
  VideoInfoBatch(VideoInfo& owner, Json batch_id, std::vector<BatchTarget> targets, bool skip_cookies)
      : owner_(owner), batch_id_(std::move(batch_id)), targets_(std::move(targets)), skip_cookies_(skip_cookies) {}

  // `_video_info_batch_worker`: never throws, always ends with the done event.
  void run();

 private:
  // One yt-dlp run over `batch_targets`: the results pushed as they come;
  // its standard-error lines.
  std::vector<std::string> run_once(const std::vector<BatchTarget>& batch_targets, bool use_cookies);
  void build_command(BatchCommand& command, const std::vector<BatchTarget>& batch_targets, bool use_cookies) const;
  void add_cookies(BatchCommand& command, const std::string& first_link) const;
  static InfoProcess spawn_run(const std::vector<std::string>& argv);
  // The run's results until its output ends, then its end; a failure kills its tree.
  void read_results(const InfoProcess& process, const BatchCommand& command);
  void take_result_line(const std::string& line, const BatchCommand& command);
  void emit(const std::string& key, const Json& info);
  std::optional<std::string> match_target(const Json& info) const;
  std::vector<BatchTarget> pending_targets() const;
  bool cancelled() const { return owner_.processes.generation() != gen_; }
  std::optional<std::string> blocked() const {
    std::lock_guard lock(block_->mutex);
    return block_->reason;
  }

  VideoInfo& owner_;
  Json batch_id_;
  std::vector<BatchTarget> targets_;
  bool skip_cookies_;
  long long gen_ = 0;
  std::vector<std::string> pending_order_;
  std::map<std::string, BatchTarget> pending_;
  std::shared_ptr<BatchBlock> block_ = std::make_shared<BatchBlock>();
  bool cancelled_ = false;
  bool cookies_failed_ = false;
};

void VideoInfoBatch::emit(const std::string& key, const Json& info) {
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  Json id = it->second.id;
  pending_.erase(it);
  owner_.page_.call_react_callback("onVideoInfoResult", {batch_id_, id, info});
}

std::vector<BatchTarget> VideoInfoBatch::pending_targets() const {
  std::vector<BatchTarget> out;
  for (const std::string& key : pending_order_)
    if (auto it = pending_.find(key); it != pending_.end()) out.push_back(it->second);
  return out;
}

std::optional<std::string> VideoInfoBatch::match_target(const Json& info) const {
  std::string reported;
  for (const char* key : {"original_url", "webpage_url"})
    if (json_truthy(json_member(info, key))) {
      reported = json_as_text(json_member(info, key));
      break;
    }
  std::vector<BatchTarget> pending = pending_targets();
  for (const BatchTarget& target : pending)
    if (target.url == reported) return target.key;
  std::string video_id = json_as_text(json_member(info, "id"));
  if (!video_id.empty())
    for (const BatchTarget& target : pending)
      if (youtube_video_id(target.url) == video_id) return target.key;
  return std::nullopt;
}

std::vector<std::string> VideoInfoBatch::run_once(const std::vector<BatchTarget>& batch_targets, bool use_cookies) {
  BatchCommand command;
  build_command(command, batch_targets, use_cookies);
  InfoProcess process;
  try {
    process = spawn_run(command.argv);
  } catch (const pp::SpawnError& e) {
    for (const BatchTarget& target : batch_targets) emit(target.key, batch_failure(e.what()));
    return {};
  }
  InfoProcessRegistration registration(owner_.processes, process);
  const auto drain = owner_.limits.run.drain_after_kill;
  std::shared_ptr<StderrReader> reader = start_stderr_reader(process, block_, command.any_youtube, drain);
  auto limit = batch_watchdog_limit(batch_targets.size(), owner_.limits.watchdog_per_link, owner_.limits.watchdog_base);
  std::shared_ptr<Watchdog> watchdog = start_watchdog(process, limit);
  struct CancelWatchdog {
    Watchdog& w;
    ~CancelWatchdog() { w.cancel(); }
  } cancel_watchdog{*watchdog};

  read_results(process, command);
  std::vector<std::string> stderr_lines = reader->lines_when_ended(owner_.limits.reader_wait);

  // A yt-dlp that turned out not to know "--js-runtimes" stopped before any
  // link: the run is made again, now without it.
  std::string stderr_text;
  for (const std::string& line : stderr_lines) stderr_text += line + "\n";
  if (command.with_js_runtimes && note_ytdlp_js_runtimes_rejection(command.argv.front(), stderr_text))
    return run_once(batch_targets, use_cookies);
  return stderr_lines;
}

void VideoInfoBatch::build_command(BatchCommand& command, const std::vector<BatchTarget>& batch_targets,
                                   bool use_cookies) const {
  const fs::path ytdlp = owner_.ytdlp_path();
  std::vector<std::string>& argv = command.argv;
  argv = {ytdlp.string(), "--dump-json", "--no-download", "--no-warnings", "--socket-timeout", "15"};
  auto js = js_runtimes_args(ytdlp.string(), js_runtimes_value());
  command.with_js_runtimes = !js.empty();
  argv.insert(argv.end(), js.begin(), js.end());
  argv.insert(argv.end(), kYoutubeSabrExtractorArgs().begin(), kYoutubeSabrExtractorArgs().end());
  argv.insert(argv.end(), generic_title_args().begin(), generic_title_args().end());
  argv.insert(argv.end(), {"--no-playlist", "--no-abort-on-error"});
  if (use_cookies) add_cookies(command, batch_targets.front().url);
  argv.emplace_back("--");
  for (const BatchTarget& target : batch_targets) {
    argv.push_back(target.url);
    command.any_youtube = command.any_youtube || is_youtube_url(target.url);
  }
  command.auth_tag = info_json_auth_tag(argv);
}

// The cookie text of the first link's source as a cookie file; else a
// browser when the source names one.
void VideoInfoBatch::add_cookies(BatchCommand& command, const std::string& first_link) const {
  Json source = owner_.neighbours.cookie_source(first_link, std::nullopt, true, true);
  const Json& text = json_member(source, "cookies_txt");
  bool has_text = text.is_string() && !text.get_ref<const std::string&>().empty();
  if (has_text) {
    try {
      command.cookie_file.emplace("batch", text.get_ref<const std::string&>());
      command.argv.insert(command.argv.end(), {"--cookies", command.cookie_file->path().string()});
      command.jar_txt = text.get<std::string>();
      return;
    } catch (const fs::filesystem_error& e) {
      app_log().warning(std::string("Video info batch: cannot write the cookie file: ") + e.what());
    }
  }
  if (has_text) source = owner_.neighbours.cookie_source(first_link, std::nullopt, false, true);
  if (json_truthy(json_member(source, "browser_spec"))) {
    auto cookie_args = owner_.neighbours.browser_cookie_args().first;
    command.argv.insert(command.argv.end(), cookie_args.begin(), cookie_args.end());
  }
}

InfoProcess VideoInfoBatch::spawn_run(const std::vector<std::string>& argv) {
  pp::SpawnOptions options;
  options.argv = with_utf8_output(argv);
  if (!app_folders().base_dir.empty()) options.cwd = app_folders().base_dir;
  InfoProcess process = pp::ChildProcess::spawn(options);
  pp::bind_to_app_lifetime(*process);
  return process;
}

void VideoInfoBatch::read_results(const InfoProcess& process, const BatchCommand& command) {
  try {
    PipeLines lines(process->stdout_fd());
    auto deadline = drain_deadline(process, owner_.limits.run.drain_after_kill);
    while (auto line = lines.next(deadline)) take_result_line(*line, command);
    process->wait();
  } catch (...) {
    // Nothing else would stop it: the run goes on through every link.
    kill_run_tree(process);
    throw;
  }
}

// One JSON line of the run: matched to its target, summarised, kept for
// the download and pushed to the page.
void VideoInfoBatch::take_result_line(const std::string& line, const BatchCommand& command) {
  if (trim_unicode(line).empty() || cancelled()) return;
  Json info = Json::parse(line, nullptr, false);
  if (info.is_discarded() || !info.is_object()) return;
  std::optional<std::string> key = match_target(info);
  if (!key) return;
  const std::string url = pending_.at(*key).url;
  const bool youtube = is_youtube_url(url);
  if (youtube) store_info_json(line, command.auth_tag);
  Json summary = owner_.summarize_video_info_output(url, line, {std::nullopt, false, cookies_failed_, command.jar_txt});
  if (summary.value("ok", false) && !json_truthy(json_member(summary, "looksLikeImageGallery")) && !youtube)
    store_url_info_json(url, line, info_json_auth_tag_for(command.argv, command.jar_txt));
  emit(*key, summary);
}

void VideoInfoBatch::run() {
  gen_ = owner_.processes.generation();
  for (const BatchTarget& target : targets_) {
    if (!pending_.contains(target.key)) pending_order_.push_back(target.key);
    pending_.insert_or_assign(target.key, target);
  }
  try {
    std::vector<std::string> stderr_lines = run_once(targets_, !skip_cookies_);
    if (!pending_.empty() && is_batch_cookie_problem(stderr_lines) && !skip_cookies_ && !blocked() && !cancelled()) {
      cookies_failed_ = true;
      stderr_lines = run_once(pending_targets(), false);
    }
    if (cancelled()) {
      cancelled_ = true;
      for (const BatchTarget& target : pending_targets())
        emit(target.key, batch_failure("Cancelled", "cancelled", true));
    } else if (auto reason = blocked()) {
      for (const BatchTarget& target : pending_targets())
        emit(target.key, batch_failure("YouTube is blocking requests", "blocked", *reason));
    } else {
      std::vector<BatchTarget> left = pending_targets();
      std::vector<std::string> urls;
      urls.reserve(left.size());
      for (const BatchTarget& target : left) urls.push_back(target.url);
      std::vector<std::string> errors = batch_target_errors(stderr_lines, urls);
      for (size_t i = 0; i < left.size(); ++i) emit(left[i].key, batch_failure(errors[i]));
    }
  } catch (const std::exception& e) {
    for (const BatchTarget& target : pending_targets()) emit(target.key, batch_failure(e.what()));
  }
  Json blocked_reason = nullptr;
  if (auto reason = blocked()) blocked_reason = *reason;
  owner_.page_.call_react_callback("onVideoInfoBatchDone",
                                   {batch_id_, Json{{"blocked", blocked_reason}, {"cancelled", cancelled_}}});
}

Json VideoInfo::start_video_info_batch(const Json& batch_id, const Json& targets, const Json& skip_cookies) {
  std::vector<BatchTarget> kept = batch_targets_of(targets);
  if (kept.empty()) {
    page_.call_react_callback("onVideoInfoBatchDone", {batch_id, Json{{"blocked", nullptr}, {"cancelled", false}}});
    return Json{{"ok", true}, {"count", 0}};
  }
  size_t count = kept.size();
  auto batch = std::make_shared<VideoInfoBatch>(*this, batch_id, std::move(kept), json_truthy(skip_cookies));
  batch_started();
  start_detached("video-info-batch", [this, batch] {
    struct Ended {
      VideoInfo& owner;
      ~Ended() { owner.batch_ended(); }
    } ended{*this};
    batch->run();
  });
  return Json{{"ok", true}, {"count", count}};
}

}  // namespace vesk

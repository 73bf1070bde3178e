// start_video_info_batch: many links of one service resolved in one yt-dlp
// process, which takes them one after the other and prints one JSON line per
// link as soon as it is done; each line is matched to its target, summarised
// and pushed to the page at once ("onVideoInfoResult"), and one closing
// event ("onVideoInfoBatchDone") ends the batch. A standard-error reader
// kills the run at the first site block, a watchdog kills it when it lasts
// too long, and a run whose cookies failed is followed by one run without
// cookies for the links still unanswered.
#include "app/info/video_info_batch.h"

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
#include "app/info/video_info.h"
#include "app/info/video_info_pipe_lines.h"
#include "app/info/video_info_record.h"
#include "app/jobs/info_json_keys.h"
#include "app/jobs/info_json_store.h"
#include "app/jobs/link_rules.h"
#include "app/jobs/output_decoding.h"
#include "app/jobs/ytdlp_errors.h"
#include "app/jobs/ytdlp_features.h"
#include "app/sessions/temp_cookie_file.h"
#include "app/tools/binaries.h"

namespace fs = std::filesystem;

namespace vesk {

namespace pp = plateforme_process;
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

  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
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
  std::vector<std::string> run_once(const std::vector<BatchTarget>& batch_targets, bool use_cookies);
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
  const fs::path ytdlp = owner_.ytdlp_path();
  std::vector<std::string> argv{ytdlp.string(), "--dump-json", "--no-download", "--no-warnings", "--socket-timeout",
                                "15"};
  auto js = jobs::js_runtimes_args(ytdlp.string(), js_runtimes_value());
  argv.insert(argv.end(), js.begin(), js.end());
  argv.insert(argv.end(), YOUTUBE_SABR_EXTRACTOR_ARGS().begin(), YOUTUBE_SABR_EXTRACTOR_ARGS().end());
  argv.insert(argv.end(), {"--no-playlist", "--no-abort-on-error"});

  std::optional<TempCookieFile> cookie_file;  // removed when the run ends, however it ends
  std::optional<std::string> jar_txt;
  if (use_cookies) {
    const std::string& first_link = batch_targets.front().url;
    Json source = owner_.neighbours.cookie_source(first_link, std::nullopt, true, true);
    const Json& text = json_member(source, "cookies_txt");
    bool has_text = text.is_string() && !text.get_ref<const std::string&>().empty();
    if (has_text) {
      try {
        cookie_file.emplace("batch", text.get_ref<const std::string&>());
        argv.insert(argv.end(), {"--cookies", cookie_file->path().string()});
        jar_txt = text.get<std::string>();
      } catch (const fs::filesystem_error& e) {
        app_log().warning(std::string("Video info batch: cannot write the cookie file: ") + e.what());
      }
    }
    if (!cookie_file) {
      if (has_text) source = owner_.neighbours.cookie_source(first_link, std::nullopt, false, true);
      if (json_truthy(json_member(source, "browser_spec"))) {
        auto cookie_args = owner_.neighbours.browser_cookie_args().first;
        argv.insert(argv.end(), cookie_args.begin(), cookie_args.end());
      }
    }
  }
  argv.push_back("--");
  bool any_youtube = false;
  for (const BatchTarget& target : batch_targets) {
    argv.push_back(target.url);
    any_youtube = any_youtube || is_youtube_url(target.url);
  }
  const std::string auth_tag = _info_json_auth_tag(argv);

  InfoProcess process;
  try {
    pp::SpawnOptions options;
    options.argv = jobs::with_utf8_output(argv);
    if (!app_folders().BASE_DIR.empty()) options.cwd = app_folders().BASE_DIR;
    process = pp::ChildProcess::spawn(options);
    pp::bind_to_app_lifetime(*process);
  } catch (const pp::SpawnError& e) {
    for (const BatchTarget& target : batch_targets) emit(target.key, batch_failure(e.what()));
    return {};
  }
  InfoProcessRegistration registration(owner_.processes, process);
  const auto drain = owner_.limits.run.drain_after_kill;

  auto reader = std::make_shared<StderrReader>();
  start_detached("video-info-stderr", [reader, process, block = block_, any_youtube, drain] {
    struct Ended {
      StderrReader& r;
      ~Ended() {
        std::lock_guard lock(r.mutex);
        r.ended = true;
        r.ended_cv.notify_all();
      }
    } ended{*reader};
    PipeLines lines(process->stderr_fd());
    auto deadline = drain_deadline(process, drain);
    while (auto line = lines.next(deadline)) {
      {
        std::lock_guard lock(reader->mutex);
        reader->lines.push_back(trim_unicode_end(*line));
      }
      if (!any_youtube) continue;
      if (auto reason = ytdlp_block_reason(*line)) {
        bool first;
        {
          std::lock_guard lock(block->mutex);
          first = !block->reason;
          if (first) block->reason = reason;
        }
        if (first) kill_run_tree(process);
      }
    }
  });

  auto watchdog = std::make_shared<Watchdog>();
  auto limit = batch_watchdog_limit(batch_targets.size(), owner_.limits.watchdog_per_link, owner_.limits.watchdog_base);
  start_detached("video-info-watchdog", [watchdog, process, limit] {
    std::unique_lock lock(watchdog->mutex);
    if (watchdog->cv.wait_for(lock, limit, [&] { return watchdog->cancelled; })) return;
    lock.unlock();
    kill_run_tree(process);
  });
  struct CancelWatchdog {
    Watchdog& w;
    ~CancelWatchdog() { w.cancel(); }
  } cancel_watchdog{*watchdog};

  try {
    PipeLines lines(process->stdout_fd());
    auto deadline = drain_deadline(process, drain);
    while (auto line = lines.next(deadline)) {
      if (trim_unicode(*line).empty() || cancelled()) continue;
      Json info = Json::parse(*line, nullptr, false);
      if (info.is_discarded() || !info.is_object()) continue;
      std::optional<std::string> key = match_target(info);
      if (!key) continue;
      const std::string url = pending_.at(*key).url;
      const bool youtube = is_youtube_url(url);
      if (youtube) store_info_json(*line, auth_tag);
      Json summary = owner_._summarize_video_info_output(url, *line, {std::nullopt, false, cookies_failed_, jar_txt});
      if (summary.value("ok", false) && !json_truthy(json_member(summary, "looksLikeImageGallery")) && !youtube)
        store_url_info_json(url, *line, info_json_auth_tag_for(argv, jar_txt));
      emit(*key, summary);
    }
    process->wait();
  } catch (...) {
    // Nothing else would stop it: the run goes on through every link.
    kill_run_tree(process);
    throw;
  }
  {
    std::unique_lock lock(reader->mutex);
    reader->ended_cv.wait_for(lock, owner_.limits.reader_wait, [&] { return reader->ended; });
  }
  std::vector<std::string> stderr_lines = reader->copy();

  // A yt-dlp that turned out not to know "--js-runtimes" stopped before any
  // link: the run is made again, now without it.
  std::string stderr_text;
  for (const std::string& line : stderr_lines) stderr_text += line + "\n";
  if (!js.empty() && jobs::note_ytdlp_js_runtimes_rejection(argv.front(), stderr_text))
    return run_once(batch_targets, use_cookies);
  return stderr_lines;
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
      for (const BatchTarget& target : pending_targets()) emit(target.key, batch_failure("Cancelled", "cancelled", true));
    } else if (auto reason = blocked()) {
      for (const BatchTarget& target : pending_targets())
        emit(target.key, batch_failure("YouTube is blocking requests", "blocked", *reason));
    } else {
      for (const BatchTarget& target : pending_targets())
        emit(target.key, batch_failure(batch_target_error(stderr_lines, target.url)));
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

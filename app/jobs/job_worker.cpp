/*
 * Runs one job's command on the worker's thread and retries it with a changed command where the
 * output or exit status calls for that. run() sets the order: prepare() builds cmd_, run_try()
 * starts a child and feeds its lines to handle_line(), ladder() rewrites cmd_ for another try or
 * ends the loop, and finish() or fail() settles the result. Flags set while reading lines carry
 * the reason for a retry to ladder(). The engine's shared fields connect the worker with cancel,
 * pause and the page, and worker_finished() closes every path.
 */
#include "app/jobs/job_worker.h"

#include <algorithm>
#include <filesystem>

#include "app/core/ignore_error.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/cookie_args.h"
#include "app/jobs/info_json_keys.h"
#include "app/jobs/info_json_reuse.h"
#include "app/jobs/link_rules.h"
#include "app/jobs/output_decoding.h"
#include "app/jobs/player_errors.h"
#include "app/jobs/ytdlp_errors.h"
#include "app/jobs/ytdlp_features.h"

namespace vesk::jobs {

namespace fs = std::filesystem;
namespace pp = plateforme_process;

namespace {

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

bool contains(const ArgList& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool any_token_lower_contains(const ArgList& list, std::string_view needle) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return has(to_lower_ascii(t), needle); });
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The text "None" is for the log line of the GPU fallback and is not used as a value.
std::string text_or_none(const std::optional<std::string>& s) { return s ? *s : "None"; }

}  // namespace

// Several members are computed from earlier ones, for example is_ytdlp_ from binary_path_. C++
// initialises in the order of declaration, so the class must declare them in this order. A
// confirmed gallery gets 0 tries, which takes run() straight to finish().
JobWorker::JobWorker(JobEngine& engine, std::string binary_path, ArgList args_list, RunCommandOptions options)
    : e_(engine),
      binary_path_(std::move(binary_path)),
      args_list_(std::move(args_list)),
      o_(std::move(options)),
      is_ytdlp_(to_lower_ascii(binary_path_).find("yt-dlp") != std::string::npos),
      skip_ytdlp_for_confirmed_gallery_(is_ytdlp_ && o_.confirmed_image_gallery),
      max_retries_(skip_ytdlp_for_confirmed_gallery_ ? 0 : 3),
      progress_(engine.page(), is_ytdlp_, o_.progress_range) {}

// Builds the command and records facts about it before any retry changes it.
void JobWorker::prepare() {
  cmd_ = {binary_path_};
  cmd_.insert(cmd_.end(), args_list_.begin(), args_list_.end());
  used_auth_profile_ = any_token_lower_contains(cmd_, "authprofile");
  if (is_ytdlp_) {
    // A run from saved metadata has no link among its arguments, so the link it came from decides
    // the site.
    targets_youtube_ = std::any_of(cmd_.begin(), cmd_.end(), [](const std::string& t) { return is_youtube_url(t); }) ||
                       (contains(cmd_, "--load-info-json") && is_youtube_url(o_.info_json_fallback_url.value_or("")));
    targets_instagram_ =
        std::any_of(cmd_.begin(), cmd_.end(), [](const std::string& t) { return service_from_url(t) == "instagram"; }) ||
        service_from_url(o_.info_json_fallback_url.value_or("")) == "instagram";
  }
  // A working copy: ladder() clears it after one use, while the option itself stays available to
  // fallback_url().
  info_json_retry_url_ = o_.info_json_fallback_url;
  // Kept because retries may strip the cookies from cmd_, and the gallery fallback in finish()
  // still needs the original ones.
  original_cookie_args_ = cookie_args_of(cmd_);
}

// Nothing may escape from here, since an exception leaving a noexcept function ends the program.
// The cookie file is removed after success and failure alike.
void JobWorker::run() noexcept {
  try {
    prepare();
    // Clears the reason of the previous run, which would otherwise hold back the retries of this
    // one.
    e_._last_run_blocked.set(std::nullopt);
    // Three tries are the limit for the whole job, however many retries the separate counters in
    // ladder() would still allow.
    while (current_try_ < max_retries_) {
      ++current_try_;
      run_try();
      if (!ladder()) break;
    }
    finish();
  } catch (const std::exception& ex) {
    fail(ex);
  } catch (...) {
    fail(std::runtime_error("unknown failure"));
  }
  // Comes after all tries and the gallery fallback, because each of them may read this file.
  if (o_.cleanup_cookies_path && !o_.cleanup_cookies_path->empty()) {
    std::error_code ec;
    fs::remove(*o_.cleanup_cookies_path, ec);
  }
  e_.worker_finished();  // last: nothing of this object is used after it
}

// Starts the current cmd_ once and reads its output to the end. Flags about a single try are reset
// here; those that limit a retry to once, such as youtube_403_retry_done_, must survive.
void JobWorker::run_try() {
  should_retry_without_cookies_ = should_retry_with_auth_profile_ = should_retry_with_youtube_session_ = false;
  info_json_stale_ = false;
  startup_lines_.clear();
  startup_lines_raw_.clear();
  progress_.start_attempt();
  // Looked up again for each try, as ladder() may have added or removed cookies. The test also
  // matches longer names such as "--cookies-from-browser".
  is_using_cookies_ = any_token_lower_contains(cmd_, "--cookies");
  has_load_info_json_ = contains(cmd_, "--load-info-json");

  // A separate copy, so cmd_ stays as ladder() expects to find it.
  ArgList run_argv = with_utf8_output(cmd_);
  pp::SpawnOptions spawn;
  spawn.argv = run_argv;
  spawn.stdout_mode = pp::Output::Pipe;
  spawn.stderr_mode = pp::Output::ToStdout;  // one stream, in the tool's own order
  child_ = pp::ChildProcess::spawn(spawn);
  pp::bind_to_app_lifetime(*child_);
  // Stored before the started event is set below: cancel, pause and resume wait for that event and
  // then read proc.
  e_.proc.set(child_);
  if (e_.neighbours.record_run_command) {
    try {
      e_.neighbours.record_run_command(run_argv);
    } catch (...) {
      ignore_error("the command record is a diagnostic: the run goes on without it");
    }
  }
  // A pause asked before this child existed holds for it too.
  if (e_.proc_paused) pp::suspend_process(*child_);
  e_._proc_started_event.set();

  SubprocessLines lines(child_->stdout_fd());
  // Ends when the output does, or when a line asks for the child to be stopped.
  while (std::optional<std::string> line = lines.next()) {
    if (!handle_line(*line)) {
      child_->kill();  // this process only: a retry or the end follows at once
      break;
    }
  }
  child_->close_stdout();
}

// Returns false to have the child killed, with the reason left in a flag or in the engine. The
// tests run from a refusal by the site to the retries and last to plain progress, and the first
// that returns decides.
bool JobWorker::handle_line(const std::string& line) {
  std::string text = trim_unicode_end(line);
  if (text.empty()) return true;
  std::string text_lower = to_lower_ascii(text);
  // The lower-case copy serves the searches in ladder(); the raw one below keeps the wording for
  // the error shown to the user.
  startup_lines_.push_back(text_lower);
  startup_lines_raw_.push_back(text);

  // A 403 counts against the cookies when cookies are in use; without them it has other causes and
  // is handled elsewhere.
  bool cookie_error = (has(text_lower, "could not copy") && has(text_lower, "cookie")) ||
                      has(text_lower, "cookies are no longer valid") || has(text_lower, "rotated in the browser") ||
                      (has(text_lower, "http error 403") && is_using_cookies_);
  bool signature_failing = has(text_lower, "signature solving failed") || has(text_lower, "n challenge solving failed");
  bool no_formats =
      has(text_lower, "requested format is not available") || has(text_lower, "only images are available for download");
  bool rate_limited = has(text_lower, "http error 429") || has(text_lower, "too many requests");

  // The site refuses the client: stop, and no retry.
  if (targets_youtube_) {
    // Tested before the cookie fallback, which would otherwise answer a refusal with another
    // request. The stored reason also holds back the retries in ladder() that check not_blocked.
    if (std::optional<std::string> block = ytdlp_block_reason(text)) {
      e_._js_append_log(text);
      e_._last_run_blocked.set(block);
      e_._js_append_log(*block == "rate_limited"
                            ? "[Blocked] YouTube is rate-limiting requests (HTTP 429). Stopped without retrying - wait "
                              "before trying again, and prefer smaller batches."
                            : "[Blocked] YouTube asked to confirm you're not a bot. Stopped without retrying - wait "
                              "before trying again.");
      return false;
    }
  }
  // Marks the metadata as expired but reads on, so the tool ends by itself. The mark also keeps
  // the cookie fallback below from taking the same error as its own.
  if (non_empty(info_json_retry_url_) && has_load_info_json_ && is_stale_info_json_error(text)) info_json_stale_ = true;
  if (targets_instagram_ && rate_limited && starts_with(text_lower, "error:")) {
    e_._js_append_log(text);
    e_._js_append_log(
        "[Rate limit] Instagram is rate-limiting requests (HTTP 429). Stopped without retrying - wait before trying "
        "again.");
    // Remembered for finish(), which then does not send the gallery fallback to the same site.
    instagram_rate_limited_ = true;
    return false;
  }
  // These errors can come from the cookies themselves, so the next try goes without them. The
  // branches below merely choose the wording; the retry is the same for all.
  if (is_ytdlp_ && is_using_cookies_ && !info_json_stale_ &&
      (cookie_error || signature_failing || no_formats || rate_limited)) {
    if (rate_limited)
      e_._js_append_log(
          "[Smart Fallback] Rate-limited by YouTube (HTTP 429) on the signed-in session. Retrying anonymously (without "
          "cookies)...");
    else if (has(text_lower, "403") || has(text_lower, "rotated") || has(text_lower, "no longer valid"))
      e_._js_append_log("[Smart Fallback] Cookies invalid, rotated or blocked (HTTP 403). Retrying without cookies...");
    else if (has(text_lower, "could not copy"))
      e_._js_append_log("[Smart Fallback] Cookie database locked. Retrying without cookies...");
    else
      e_._js_append_log("[Smart Fallback] Signature solving failed with cookies. Retrying without cookies...");
    should_retry_without_cookies_ = true;
    return false;
  }
  if (is_ytdlp_ && rate_limited && !is_using_cookies_)
    e_._js_append_log(
        "[Rate limit] YouTube is throttling this connection (HTTP 429), even anonymously. Nothing left to fall back to "
        "- wait a few minutes before retrying, and prefer smaller batches.");
  if (is_ytdlp_ && has(text_lower, "the page needs to be reloaded")) {
    e_._js_append_log(text);
    e_._js_append_log("[YTDLP_OUTDATED] yt-dlp needs to be updated. Go to Settings > Update to fix this.");
    return false;
  }
  // Applies to an error line, not a warning, and once per job: ladder() sets
  // tried_youtube_session_ when it uses the session.
  if (targets_youtube_ && non_empty(o_.youtube_session_path) && !tried_youtube_session_ &&
      starts_with(trim_unicode_start(text), "ERROR") && classify_ytdlp_player_error(text) == "login_required") {
    e_._js_append_log("[Smart Auth] YouTube requires an account for this video. Retrying with your browser session...");
    should_retry_with_youtube_session_ = true;
    return false;
  }
  // Needs a profile that has cookies and was not used before, otherwise the same refusal would
  // lead to the same retry again.
  if (is_ytdlp_ && !used_auth_profile_ && is_ytdlp_access_error_line(text) && auth_profile_has_cookies()) {
    e_._js_append_log("[Smart Auth] Access denied. Retrying with Authenticated Profile...");
    should_retry_with_auth_profile_ = true;
    return false;
  }
  // ffmpeg refuses to overwrite: with "-n", or at its prompt (stdin is /dev/null).
  if (!is_ytdlp_ && (has(text_lower, "already exists. exiting") || has(text_lower, "not overwriting - exiting")))
    output_already_exists_ = true;

  // Reached by lines that did not stop the child; the branches above write their own messages.
  e_._js_append_log(text);
  try {
    progress_.handle_line(text, text_lower);
  } catch (const std::exception&) {
    ignore_error("a line that cannot be read (a malformed number) is skipped");
  }
  return true;
}

// Removes each cookie option together with the argument after it: "--cookies a.txt -f best"
// becomes "-f best". With note_auth_profile set, a removed value that names the profile marks it
// as used, so a later error does not bring it back.
void JobWorker::strip_cookie_options(bool note_auth_profile) {
  ArgList kept;
  bool skip_next = false;
  for (const auto& c : cmd_) {
    if (skip_next) {
      skip_next = false;
      if (note_auth_profile && has(to_lower_ascii(c), "authprofile")) used_auth_profile_ = true;
      continue;
    }
    if (has(c, "--cookies")) {
      skip_next = true;  // with its value, whatever it is
      continue;
    }
    kept.push_back(c);
  }
  cmd_ = std::move(kept);
}

// Decides whether cmd_ runs again. The steps are tried from top to bottom, and the first that
// applies changes cmd_ and returns true; false ends the tries. Each step needs a limit of its own
// or must remove its own cause, or it would use up the remaining tries.
bool JobWorker::ladder() {
  // The output can end before the process does, and the exit status read below is known after this
  // wait.
  if (child_) child_->wait();
  if (e_._cancelled_by_user) return false;
  ProcHandle p = e_.proc.get();
  // A status that is still unknown counts as no failure here, whereas finish() treats it as one.
  bool failed = p && p->poll().value_or(0) != 0 && !e_._cancelled_by_user;
  std::optional<std::string> blocked = e_._last_run_blocked.get();
  bool not_blocked = !non_empty(blocked);

  // An older yt-dlp stops at once at the JavaScript runtime option: the same
  // command without it, and no later run of this program carries it.
  if (is_ytdlp_ && failed && contains(cmd_, YTDLP_JS_RUNTIMES_OPTION)) {
    std::string output;
    for (const auto& line : startup_lines_) output += line + "\n";
    if (note_ytdlp_js_runtimes_rejection(binary_path_, output)) {
      cmd_ = without_js_runtimes(cmd_);
      e_._js_append_log("[Retry] This yt-dlp does not know --js-runtimes - running again without it.");
      return true;
    }
  }

  if (info_json_stale_ && non_empty(info_json_retry_url_) && failed && not_blocked && contains(cmd_, "--load-info-json")) {
    // Replaces the option and its file by the link: with the option at position 1 of "yt-dlp
    // --load-info-json f -o x", position 0 is kept, the link is added, and copying resumes at
    // position 3 with "-o x".
    auto idx = static_cast<size_t>(std::find(cmd_.begin(), cmd_.end(), "--load-info-json") - cmd_.begin());
    ArgList rebuilt(cmd_.begin(), cmd_.begin() + static_cast<long>(idx));
    rebuilt.push_back(*info_json_retry_url_);
    // When the option's file is the last argument, nothing is left to copy.
    if (idx + 2 < cmd_.size()) rebuilt.insert(rebuilt.end(), cmd_.begin() + static_cast<long>(idx + 2), cmd_.end());
    cmd_ = std::move(rebuilt);
    std::optional<std::string> key =
        non_empty(o_.info_json_fallback_key) ? o_.info_json_fallback_key : info_json_key_for_url(*info_json_retry_url_);
    // Drops the saved entry, so that a later run does not pick up the same expired metadata.
    if (key) forget_info_json(*key);
    e_._js_append_log("[Info cache] The reused metadata has expired - extracting this video again (once).");
    // With no link left, this step cannot apply a second time.
    info_json_retry_url_.reset();
    return true;
  }
  if (!is_ytdlp_ && failed) {
    const JobNeighbours& n = e_.neighbours;
    // Allows two rounds, because a changed command can fail again on another stream. An empty
    // result from the helper means the output did not fit this case, and the next step is tried.
    if (stream_copy_retries_ < 2) {
      if (auto retry = n.stream_copy_reencode_args(cmd_, startup_lines_)) {
        ++stream_copy_retries_;
        cmd_ = std::move(*retry);
        e_._js_append_log(
            "[Stream copy] The output container can't hold the source codec as-is - re-encoding that stream instead.");
        return true;
      }
    }
    if (!gpu_fallback_done_) {
      if (auto retry = n.gpu_encoder_cpu_fallback_args(cmd_, startup_lines_)) {
        gpu_fallback_done_ = true;
        // Read from cmd_ before the new command replaces it below, since the new one no longer
        // names the encoder that failed.
        std::optional<std::string> failed_enc = gpu_encoder_of(cmd_).first;
        std::optional<std::string> replacement;
        std::optional<std::string> failure;
        if (failed_enc) {
          forget_encoder_probe(*failed_enc);
          forget_cached_gpu_encoder(*failed_enc);
          failure = gpu_encoder_failure_line(*failed_enc, startup_lines_);
          // An encoder missing from the table leaves replacement empty; the retry still runs, but
          // no fallback is recorded.
          if (auto it = _GPU_SOFTWARE().find(*failed_enc); it != _GPU_SOFTWARE().end()) replacement = it->second;
        }
        app_log().warning("[GPU fallback] " + text_or_none(failed_enc) + " -> " + text_or_none(replacement) + ": " +
                          text_or_none(failure));
        if (failed_enc && replacement) record_gpu_fallback(*failed_enc, *replacement, failure);
        cmd_ = std::move(*retry);
        e_._js_append_log(
            "[GPU fallback] The graphics card could not encode this video - encoding on the CPU instead (slower).");
        return true;
      }
    }
    if (settings_retries_ < 3) {
      if (auto retry = n.encoder_settings_fallback_args(cmd_, startup_lines_)) {
        ++settings_retries_;
        cmd_ = std::move(*retry);
        e_._js_append_log("[Settings fallback] The encoder refused a setting for this source - adjusting it and retrying.");
        return true;
      }
    }
  }
  // Starts the unchanged command once more. With cookies in use, handle_line() has already turned
  // a 403 into a retry without them, so this step is limited to runs without cookies.
  if (is_ytdlp_ && targets_youtube_ && !youtube_403_retry_done_ && !should_retry_without_cookies_ && failed &&
      not_blocked && !any_token_lower_contains(cmd_, "--cookies") &&
      std::any_of(startup_lines_.begin(), startup_lines_.end(), [](const std::string& l) {
        return starts_with(l, "error:") && has(l, "http error 403");
      })) {
    e_._js_append_log("[Retry] YouTube refused the video data partway (HTTP 403) - starting the download again (once).");
    youtube_403_retry_done_ = true;
    return true;
  }
  if (should_retry_without_cookies_) {
    e_._js_append_log("[Smart Fallback] Preparing retry without cookies...");
    strip_cookie_options(true);
    return true;
  }
  if (should_retry_with_youtube_session_) {
    ArgList kept;
    // Leaves out each cookie option and the value behind it, so the session file below is the
    // single cookie source.
    for (size_t i = 0; i < cmd_.size(); ++i)
      if (!has(cmd_[i], "--cookies") && !(i > 0 && has(cmd_[i - 1], "--cookies"))) kept.push_back(cmd_[i]);
    // Placed right after the program name, ahead of the links: "yt-dlp --cookies a -f b" becomes
    // "yt-dlp --cookies session -f b".
    kept.insert(kept.begin() + (kept.empty() ? 0 : 1), {"--cookies", *o_.youtube_session_path});
    cmd_ = std::move(kept);
    tried_youtube_session_ = true;
    return true;
  }
  if (should_retry_with_auth_profile_) {
    e_._js_append_log("[Smart Fallback] Preparing retry with Auth Profile...");
    // No note is needed here, as the profile is marked as used below in any case.
    strip_cookie_options(false);
    std::error_code ec;
    // Without the profile folder the command still runs again, then with no cookies at all.
    if (fs::exists(AUTH_PROFILE_DIR(), ec)) {
      // Options go before a "--", behind which the run builder puts the links.
      auto end = std::find(cmd_.begin(), cmd_.end(), "--");
      cmd_.insert(end, {"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string()});
    }
    used_auth_profile_ = true;
    return true;
  }
  return false;
}

// Gives the link for the gallery fallback: the saved one if there is one, else the last original
// argument without the quotes around it. Since args_list_ is never rewritten, retries do not
// affect it.
std::optional<std::string> JobWorker::fallback_url() const {
  if (non_empty(o_.info_json_fallback_url)) return o_.info_json_fallback_url;
  if (args_list_.empty()) return std::nullopt;
  const std::string& last = args_list_.back();
  size_t b = last.find_first_not_of('"');
  // An argument made of quotes alone gives an empty text, which the callers reject with
  // non_empty().
  if (b == std::string::npos) return std::string();
  return last.substr(b, last.find_last_not_of('"') - b + 1);
}

// With all false, after a failed yt-dlp run, just the range and the account source are passed and
// the rest keeps its defaults. A confirmed gallery passes everything.
GalleryFallbackOptions JobWorker::gallery_options(bool all) const {
  GalleryFallbackOptions g;
  g.range_limit = o_.gallery_dl_range;
  g.auth_source = o_.auth_source;
  if (all) {
    g.expected_count = o_.gallery_expected_count;
    g.images_only = o_.gallery_images_only;
    g.convert_to_temp = o_.gallery_convert_to_temp;
    // Holds its own copy of the range. For a range of 20 to 60, a value of 50 gives 20 + 0.5 * 40
    // = 40.
    g.progress_scale = [range = o_.progress_range](double pct) {
      return range.first + pct / 100 * (range.second - range.first);
    };
    g.title = o_.gallery_title;
  }
  return g;
}

// Finds the exit code by one of four paths, then settles it with the engine, stores it, cleans up
// and tells the page, in that order.
void JobWorker::finish() {
  enum class Path { confirmed_gallery, cancelled, child, no_child } path;
  int code = -1;
  if (skip_ytdlp_for_confirmed_gallery_) {
    path = Path::confirmed_gallery;
    // Without this, cancel, pause and resume would wait out their time-out for a child of the
    // worker.
    e_._proc_started_event.set();  // no try of its own did it
    std::optional<std::string> url = fallback_url();
    bool gallery_ok = non_empty(url) && e_.neighbours.try_gallery_dl_fallback(
                                            e_, *url, with_original_cookies(cmd_, original_cookie_args_),
                                            gallery_options(true));
    code = gallery_ok ? 0 : -1;
  } else if (e_._cancelled_by_user) {
    path = Path::cancelled;
  } else if (ProcHandle p = e_.proc.get()) {
    path = Path::child;
    // A child without a known status counts as failed.
    code = p->poll().value_or(-1);
    if (output_already_exists_) {
      // ffmpeg refused to overwrite (whatever status this ffmpeg gives for
      // it): a failure, and the file that was there stays untouched.
      code = -1;
      e_._js_append_log("[Error] Output file already exists and Overwrite is off -- nothing was written.");
    } else if (!is_ytdlp_ && code != 0) {
      std::optional<CancelOutput> target = e_._cancel_output.get();
      // A file that stood there before the job is kept even if it is empty, since the job did not
      // create it.
      bool existed_before = target && target->existed_before;
      if (!existed_before && remove_empty_ffmpeg_output(cmd_))
        e_._js_append_log("[Cleanup] Removed the empty output file left by the failed conversion.");
    }
    // When no final file was recognised in the output, the last download destination is reported
    // in its place.
    if (is_ytdlp_ && code == 0 && !progress_.ytdlp_output_detected && non_empty(progress_.ytdlp_last_download_dest))
      e_._call_react_callback("onOutputDetected", {*progress_.ytdlp_last_download_dest});
    std::optional<std::string> url = fallback_url();
    // Comes after the retries are used up: a failed link on a supported site gets one attempt with
    // gallery-dl, whose success turns the code into 0.
    if (is_ytdlp_ && code != 0 && non_empty(url) && e_.neighbours.is_gallery_dl_capable_domain(url) &&
        !instagram_rate_limited_) {
      bool gallery_ok = e_.neighbours.try_gallery_dl_fallback(
          e_, *url, with_original_cookies(cmd_, original_cookie_args_), gallery_options(false));
      if (e_._cancelled_by_user) {
        // Cancelled while gallery-dl ran: settled below.
      } else if (gallery_ok) {
        code = 0;
      } else if (e_._last_gallery_fallback_login_required) {
        e_._js_append_log(
            "[Image Fallback] gallery-dl was redirected to a login page -- the connected account's session looks "
            "invalid or expired.");
        e_._js_append_log("ERROR: Login required -- reconnect this account in Settings > Accounts.");
      } else {
        // Joins the last try's output in its original wording to recover the error of yt-dlp
        // itself, which says more than the empty result of the fallback.
        std::string joined;
        for (size_t i = 0; i < startup_lines_raw_.size(); ++i) joined += (i ? "\n" : "") + startup_lines_raw_[i];
        std::string original_error = extract_ytdlp_error(joined);
        e_._js_append_log("[Image Fallback] gallery-dl did not find anything to download either -- original error: " +
                          original_error);
        e_._js_append_log("ERROR: " + original_error);
      }
    }
  } else {
    path = Path::no_child;
  }

  // A cancel can still arrive up to this point. It then wins over whatever code was found, even 0.
  bool cancelled = !e_.settle_run_end(o_.signal_completion);
  if (cancelled) code = 130;
  // Stored before the completion event and before run() signals the worker's end, so whoever waits
  // for either reads the new code.
  e_._last_run_final_code = code;

  // The source file is removed after failure and cancel as well as success, but stays if no child
  // ran. The message is written for the child path alone.
  if ((path == Path::child || path == Path::cancelled) && non_empty(o_.cleanup_input_path)) {
    std::error_code ec;
    if (fs::exists(*o_.cleanup_input_path, ec) && fs::remove(*o_.cleanup_input_path, ec) && path == Path::child)
      e_._js_append_log("[Media Pipeline] Temporary source file cleaned up.");
  }
  // After a cancel the page is told by cancel_download(), so a second event here would report the
  // same job twice.
  if (o_.signal_completion && !cancelled) e_._js_download_finished(code);
}

// Closes a job that ended in an exception by the same rules as finish(): settle first, store the
// code, then tell the page unless a cancel did.
void JobWorker::fail(const std::exception& ex) noexcept {
  try {
    app_log().error("Process execution failed (binary=" + fs::path(binary_path_).filename().string() + "): " + ex.what());
    e_._js_append_log(std::string("ERROR running process: ") + ex.what());
    // A cancel that came first has already ended the job for the page.
    bool cancelled = !e_.settle_run_end(o_.signal_completion);
    e_._last_run_final_code = cancelled ? 130 : -1;
    if (o_.signal_completion && !cancelled) e_._js_download_finished(-1);
  } catch (...) {
    // Reporting the failure failed too (the log or the page is gone): nothing is left to tell.
  }
}

}  // namespace vesk::jobs

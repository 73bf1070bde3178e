/*
 * Runs one external tool command for a job, retries it when its output shows a failure another try
 * may get round, and settles the job's end. run() prepares the command, then repeats run_try()
 * while ladder() asks for more, up to max_retries_, and ends in finish(). run_try() feeds each
 * output line to handle_line(), whose stop checks set the retry flags and cut the try short.
 * finish() takes the child's exit code through cleanup and the gallery fallback, then hands it to
 * the shared job record, which decides whether a completion event is sent. Exceptions go to
 * fail(), which settles the record in the same way.
 */
#include "app/jobs/engine/job_worker.h"

#include <algorithm>
#include <filesystem>

#include "app/core/ignore_error.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/job_files.h"
#include "app/jobs/engine/player_errors.h"
#include "app/jobs/engine/ytdlp_title_names.h"
#include "app/sites/cookie_args.h"
#include "app/sites/link_rules.h"
#include "app/sites/ytdlp_errors.h"
#include "app/tools/output_decoding.h"

namespace vesk::jobs {

namespace fs = std::filesystem;
namespace pp = process;

namespace {

// Case-sensitive, so callers that match the tool's messages pass text already lowered and write
// the needle in lower case.
bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

bool contains(const ArgList& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool any_token_lower_contains(const ArgList& list, std::string_view needle) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return has(to_lower_ascii(t), needle); });
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

bool is_rate_limit_line(std::string_view lower) {
  return has(lower, "http error 429") || has(lower, "too many requests");
}

// The job-log line of a try stopped because its cookies failed.
const char* cookie_fallback_line(std::string_view lower, bool rate_limited) {
  if (rate_limited)
    return "[Smart Fallback] Rate-limited by YouTube (HTTP 429) on the signed-in session. Retrying anonymously "
           "(without cookies)...";
  if (has(lower, "403") || has(lower, "rotated") || has(lower, "no longer valid"))
    return "[Smart Fallback] Cookies invalid, rotated or blocked (HTTP 403). Retrying without cookies...";
  if (has(lower, "could not copy")) return "[Smart Fallback] Cookie database locked. Retrying without cookies...";
  if (is_cookie_failure_text(lower) && !has(lower, "solving failed"))
    return "[Smart Fallback] The browser's cookies could not be read. Retrying without cookies...";
  return "[Smart Fallback] Signature solving failed with cookies. Retrying without cookies...";
}

std::string joined_lines(const ArgList& lines) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return joined;
}

}  // namespace

// Members initialise in the order the class declares them, and these initialisers read earlier
// members: is_ytdlp_ needs binary_path_ (the parameter is already moved from), and max_retries_
// needs skip_ytdlp_for_confirmed_gallery_. Keep that order in the class. With max_retries_ at 0
// the loop in run() is skipped, so no child is spawned and finish() goes straight to the gallery.
JobWorker::JobWorker(JobEngine& engine, std::string binary_path, ArgList args_list, RunCommandOptions options)
    : e_(engine),
      binary_path_(std::move(binary_path)),
      args_list_(std::move(args_list)),
      o_(std::move(options)),
      is_ytdlp_(to_lower_ascii(binary_path_).find("yt-dlp") != std::string::npos),
      skip_ytdlp_for_confirmed_gallery_(is_ytdlp_ && o_.confirmed_image_gallery),
      max_retries_(skip_ytdlp_for_confirmed_gallery_ ? 0 : 3),
      progress_(engine.page(), is_ytdlp_, o_.progress_range, o_.announce_outputs) {}

void JobWorker::prepare() {
  cmd_ = {binary_path_};
  cmd_.insert(cmd_.end(), args_list_.begin(), args_list_.end());
  // Searches every token, the binary path included. When it is set, stops_for_access_denied() no
  // longer asks for a retry with the profile, since this command already uses it.
  used_auth_profile_ = any_token_lower_contains(cmd_, "authprofile");
  if (is_ytdlp_) {
    // A command that loads its data with --load-info-json may carry no link of its own, so the
    // site is then judged by the fallback link. Both target flags stay as the class set them for a
    // binary that is not yt-dlp.
    targets_youtube_ = std::any_of(cmd_.begin(), cmd_.end(), [](const std::string& t) { return is_youtube_url(t); }) ||
                       (contains(cmd_, "--load-info-json") && is_youtube_url(o_.info_json_fallback_url.value_or("")));
    targets_instagram_ = std::any_of(cmd_.begin(), cmd_.end(),
                                     [](const std::string& t) { return service_from_url(t) == "instagram"; }) ||
                         service_from_url(o_.info_json_fallback_url.value_or("")) == "instagram";
  }
  info_json_retry_url_ = o_.info_json_fallback_url;
  // Saved before the first try, because a retry may drop the cookies from cmd_. The gallery
  // fallback puts these arguments back through with_original_cookies().
  original_cookie_args_ = cookie_args_of(cmd_);
}

// Being noexcept, it must turn every exception into a failed end of the job: one that escaped
// would terminate the program. A failed spawn in run_try() also lands here and is reported by
// fail() with code -1.
void JobWorker::run() noexcept {
  try {
    prepare();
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
  // Done after finish() or fail(), when no try or gallery fallback can need the file any more, and
  // before the worker place is freed. The error code overload keeps a failed removal from throwing
  // outside the try block.
  if (o_.cleanup_cookies_path && !o_.cleanup_cookies_path->empty()) {
    std::error_code ec;
    fs::remove(*o_.cleanup_cookies_path, ec);
  }
  e_.record().worker_finished();  // last: nothing of this object is used after it
}

void JobWorker::run_try() {
  // The flags and collected lines describe one try only. Left over from the previous one, they
  // would ask for a retry that this try's output gives no reason for. instagram_rate_limited_ and
  // output_already_exists_ are not reset, as they count for the end of the whole run.
  should_retry_without_cookies_ = should_retry_with_auth_profile_ = should_retry_with_youtube_session_ = false;
  info_json_stale_ = false;
  startup_lines_.clear();
  startup_lines_raw_.clear();
  progress_.start_attempt();
  // Worked out again for each try, since cmd_ may have changed in between.
  // stops_for_cookie_failure() relies on it to blame cookies only when this try used them.
  is_using_cookies_ = any_token_lower_contains(cmd_, "--cookies");
  has_load_info_json_ = contains(cmd_, "--load-info-json");

  ArgList run_argv = with_utf8_output(cmd_);
  pp::SpawnOptions spawn;
  spawn.argv = run_argv;
  spawn.stdout_mode = pp::Output::Pipe;
  spawn.stderr_mode = pp::Output::ToStdout;  // one stream, in the tool's own order
  child_ = pp::ChildProcess::spawn(spawn);
  pp::bind_to_app_lifetime(*child_);
  if (e_.neighbours.record_run_command) {
    try {
      e_.neighbours.record_run_command(run_argv);
    } catch (...) {
      ignore_error("the command record is a diagnostic: the run goes on without it");
    }
  }
  // A pause asked before this child existed holds for it too.
  e_.set_proc(child_);

  SubprocessLines lines(child_->stdout_fd());
  while (std::optional<std::string> line = lines.next()) {
    if (!handle_line(*line)) {
      child_->kill();  // this process only: a retry or the end follows at once
      break;
    }
  }
  child_->close_stdout();
}

// Returns false to end the try: run_try() then kills the child. The order of the checks is part of
// the logic, as the first that stops decides which retry flag, if any, is set.
bool JobWorker::handle_line(const std::string& raw) {
  std::string text = trim_unicode_end(raw);
  if (text.empty() || (is_ytdlp_ && is_unneeded_replacement_note(text))) return true;
  std::string lower = to_lower_ascii(text);
  // Kept before any check can return, so the line that stops the try is also there when
  // fall_back_to_gallery() looks for the original error and remove_writes_of_full_disk() looks for
  // its message.
  startup_lines_.push_back(lower);
  startup_lines_raw_.push_back(text);
  const Line line{text, lower};

  if (stops_for_site_block(line)) return false;
  // Must come before the cookie check, which steps aside when this flag is set. An error caused by
  // stale saved info would otherwise be put down to the cookies. The flag alone does not stop the
  // try.
  if (non_empty(info_json_retry_url_) && has_load_info_json_ && is_stale_info_json_error(text)) info_json_stale_ = true;
  if (stops_for_instagram_limit(line) || stops_for_cookie_failure(line)) return false;
  note_anonymous_rate_limit(line);
  if (stops_for_outdated_ytdlp(line) || stops_for_youtube_login(line) || stops_for_access_denied(line)) return false;
  // ffmpeg refuses to overwrite: with "-n", or at its prompt (stdin is /dev/null).
  if (!is_ytdlp_ && (has(lower, "already exists. exiting") || has(lower, "not overwriting - exiting")))
    output_already_exists_ = true;

  e_.js_append_log(text);
  // A parse error must not escape: it would reach run() and end the whole job as failed because of
  // one odd progress line.
  try {
    progress_.handle_line(text, lower);
  } catch (const std::exception&) {
    ignore_error("a line that cannot be read (a malformed number) is skipped");
  }
  return true;
}

// The site refuses the client: stop, and no retry.
bool JobWorker::stops_for_site_block(const Line& line) {
  // Sets no retry flag, and comes first in handle_line(), so a block is not taken for a cookie
  // failure and answered with another request. The reason noted in the record goes out with the
  // completion event.
  if (!targets_youtube_) return false;
  std::optional<std::string> block = ytdlp_block_reason(line.text);
  if (!block) return false;
  e_.js_append_log(line.text);
  e_.record().note_blocked(block);
  e_.js_append_log(*block == "rate_limited"
                       ? "[Blocked] YouTube is rate-limiting requests (HTTP 429). Stopped without retrying - wait "
                         "before trying again, and prefer smaller batches."
                       : "[Blocked] YouTube asked to confirm you're not a bot. Stopped without retrying - wait "
                         "before trying again.");
  return true;
}

bool JobWorker::stops_for_instagram_limit(const Line& line) {
  // Only a line that starts with "error:" counts, so a warning that mentions 429 lets the tool go
  // on. The flag set here also keeps fall_back_to_gallery() from sending more requests to the same
  // site.
  if (!targets_instagram_ || !is_rate_limit_line(line.lower) || !starts_with(line.lower, "error:")) return false;
  e_.js_append_log(line.text);
  e_.js_append_log(
      "[Rate limit] Instagram is rate-limiting requests (HTTP 429). Stopped without retrying - wait before trying "
      "again.");
  instagram_rate_limited_ = true;
  return true;
}

// The cookies caused the failure: the next try runs without them.
bool JobWorker::stops_for_cookie_failure(const Line& line) {
  if (!is_ytdlp_ || !is_using_cookies_ || info_json_stale_) return false;
  const std::string& l = line.lower;
  bool rate_limited = is_rate_limit_line(l);
  bool cookie_error = is_cookie_failure_text(l) || has(l, "http error 403");
  // With cookies in use, missing formats are treated like a cookie error and lead to a try without
  // them. Without cookies the function has already returned, so the same line does not stop the
  // tool.
  bool no_formats = has(l, "requested format is not available") || has(l, "only images are available for download");
  if (!cookie_error && !no_formats && !rate_limited) return false;
  e_.js_append_log(cookie_fallback_line(l, rate_limited));
  should_retry_without_cookies_ = true;
  return true;
}

void JobWorker::note_anonymous_rate_limit(const Line& line) {
  if (is_ytdlp_ && is_rate_limit_line(line.lower) && !is_using_cookies_)
    e_.js_append_log(
        "[Rate limit] YouTube is throttling this connection (HTTP 429), even anonymously. Nothing left to fall back to "
        "- wait a few minutes before retrying, and prefer smaller batches.");
}

bool JobWorker::stops_for_outdated_ytdlp(const Line& line) {
  if (!is_ytdlp_ || !has(line.lower, "the page needs to be reloaded")) return false;
  e_.js_append_log(line.text);
  e_.js_append_log("[YTDLP_OUTDATED] yt-dlp needs to be updated. Go to Settings > Update to fix this.");
  return true;
}

bool JobWorker::stops_for_youtube_login(const Line& line) {
  // Needs a session path and allows the switch once: after tried_youtube_session_ is set, a login
  // error is left to the later checks and the normal end.
  if (!targets_youtube_ || !non_empty(o_.youtube_session_path) || tried_youtube_session_) return false;
  if (!starts_with(trim_unicode_start(line.text), "ERROR") ||
      classify_ytdlp_player_error(line.text) != "login_required")
    return false;
  e_.js_append_log("[Smart Auth] YouTube requires an account for this video. Retrying with your browser session...");
  should_retry_with_youtube_session_ = true;
  return true;
}

bool JobWorker::stops_for_access_denied(const Line& line) {
  // The tests are ordered so that the profile's cookies are looked up only for a line that is an
  // access error, not for every line of output.
  if (!is_ytdlp_ || used_auth_profile_ || !is_ytdlp_access_error_line(line.text) || !auth_profile_has_cookies())
    return false;
  e_.js_append_log("[Smart Auth] Access denied. Retrying with Authenticated Profile...");
  should_retry_with_auth_profile_ = true;
  return true;
}

// Without an explicit link, the last argument of the original command serves, stripped of
// surrounding quotes. For "abc" in quotes, b is 1 and the last kept index is 3, so substr(1, 3)
// gives abc. An argument made only of quotes gives an empty string, which callers reject through
// non_empty().
std::optional<std::string> JobWorker::fallback_url() const {
  if (non_empty(o_.info_json_fallback_url)) return o_.info_json_fallback_url;
  if (args_list_.empty()) return std::nullopt;
  const std::string& last = args_list_.back();
  size_t b = last.find_first_not_of('"');
  if (b == std::string::npos) return std::string();
  return last.substr(b, last.find_last_not_of('"') - b + 1);
}

GalleryFallbackOptions JobWorker::gallery_options(bool all) const {
  GalleryFallbackOptions g;
  g.range_limit = o_.gallery_dl_range;
  g.auth_source = o_.auth_source;
  if (all) {
    g.expected_count = o_.gallery_expected_count;
    g.images_only = o_.gallery_images_only;
    g.convert_to_temp = o_.gallery_convert_to_temp;
    // Maps gallery progress of 0 to 100 onto this job's share of the bar. With a range of 50 to
    // 100, 40 percent becomes 50 + 0.4 * 50 = 70. The range is captured by value, so the function
    // does not depend on this object's lifetime.
    g.progress_scale = [range = o_.progress_range](double pct) {
      return range.first + pct / 100 * (range.second - range.first);
    };
    g.title = o_.gallery_title;
  }
  return g;
}

void JobWorker::finish() {
  Ending ending = Ending::NoChild;
  int code = -1;
  if (skip_ytdlp_for_confirmed_gallery_) {
    ending = Ending::ConfirmedGallery;
    code = run_confirmed_gallery();
  } else if (e_.record().cancel_requested()) {
    ending = Ending::Cancelled;
    // The user stopped it: a half-written file is of no use to them (a new
    // download of the link starts afresh).
    if (is_ytdlp_) {
      remove_partial_download_files(progress_.ytdlp_last_download_dest.value_or(""));
      if (progress_.ytdlp_first_media_dest != progress_.ytdlp_last_download_dest)
        remove_partial_download_files(progress_.ytdlp_first_media_dest.value_or(""));
    }
  } else if (std::optional<int> child_code = finish_child()) {
    ending = Ending::Child;
    code = *child_code;
  }
  // A cancel may still arrive after the check above, and this call settles that race under the
  // record's mutex. The completion goes out last, after the input is removed, because the page may
  // start the next job as soon as it gets it.
  RunEnd end = e_.record().end_run(code, o_.signal_completion);
  remove_cleanup_input(ending);
  if (end.send_completion) e_.js_download_finished(end.code);
}

int JobWorker::run_confirmed_gallery() {
  e_.record().mark_started();  // no try of its own did it
  std::optional<std::string> url = fallback_url();
  bool gallery_ok =
      non_empty(url) && e_.neighbours.try_gallery_dl_fallback(
                            e_, *url, with_original_cookies(cmd_, original_cookie_args_), gallery_options(true));
  return gallery_ok ? 0 : -1;
}

std::optional<int> JobWorker::finish_child() {
  ProcHandle p = e_.record().child();
  if (!p) return std::nullopt;
  // The order matters: the ffmpeg check can turn the code into a failure before outputs are
  // announced, and the gallery comes last, so its success does not announce a file from the failed
  // yt-dlp run. An exit status that poll() cannot give counts as -1.
  int code = check_ffmpeg_output(p->poll().value_or(-1));
  announce_outputs(code);
  remove_writes_of_full_disk(code);
  return fall_back_to_gallery(code);
}

void JobWorker::announce_outputs(int code) {
  if (code != 0 || !o_.announce_outputs) return;
  if (is_ytdlp_) {
    // Announces the last destination only if no output was detected while the lines were read, so
    // the page is not told twice.
    if (!progress_.ytdlp_output_detected && non_empty(progress_.ytdlp_last_download_dest))
      e_.call_react_callback("onOutputDetected", {*progress_.ytdlp_last_download_dest});
    return;
  }
  // ffmpeg says nothing of its outputs: the ones its command names that it made.
  for (const std::string& path : ffmpeg_output_paths(ArgList(cmd_.begin() + 1, cmd_.end()))) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) e_.call_react_callback("onOutputDetected", {path});
  }
}

void JobWorker::remove_writes_of_full_disk(int code) {
  if (code == 0 || std::none_of(startup_lines_raw_.begin(), startup_lines_raw_.end(), [](const std::string& l) {
        return to_lower_ascii(l).find("no space left on device") != std::string::npos;
      }))
    return;
  int removed = 0;
  if (is_ytdlp_) {
    removed += remove_partial_download_files(progress_.ytdlp_last_download_dest.value_or(""));
    if (progress_.ytdlp_first_media_dest != progress_.ytdlp_last_download_dest)
      removed += remove_partial_download_files(progress_.ytdlp_first_media_dest.value_or(""));
  } else if (std::optional<CancelOutput> target = e_.state().cleanup.output; target && !target->existed_before) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(target->path, ec)) && fs::remove(target->path, ec)) ++removed;
  }
  if (removed > 0) e_.js_append_log("[Cleanup] The disk is full: removed the unfinished file of this job.");
}

int JobWorker::check_ffmpeg_output(int code) {
  if (output_already_exists_) {
    // ffmpeg refused to overwrite (whatever status this ffmpeg gives for
    // it): a failure, and the file that was there stays untouched.
    e_.js_append_log("[Error] Output file already exists and Overwrite is off -- nothing was written.");
    return -1;
  }
  if (!is_ytdlp_ && code != 0) {
    std::optional<CancelOutput> target = e_.state().cleanup.output;
    // Without a recorded target the output counts as new, and an empty file left by the failure
    // may be removed.
    bool existed_before = target && target->existed_before;
    if (!existed_before && remove_empty_ffmpeg_output(cmd_))
      e_.js_append_log("[Cleanup] Removed the empty output file left by the failed conversion.");
  }
  return code;
}

int JobWorker::fall_back_to_gallery(int code) {
  std::optional<std::string> url = fallback_url();
  // Reached with the code of the last try. The gallery is tried only after a yt-dlp failure, on a
  // supported domain, and its success turns the whole run into code 0. Otherwise the original code
  // is returned, with the yt-dlp error logged again so that it is the last one shown.
  if (!is_ytdlp_ || code == 0 || !non_empty(url) || !e_.neighbours.is_gallery_dl_capable_domain(url) ||
      instagram_rate_limited_)
    return code;
  bool gallery_ok = e_.neighbours.try_gallery_dl_fallback(e_, *url, with_original_cookies(cmd_, original_cookie_args_),
                                                          gallery_options(false));
  if (e_.record().cancel_requested()) return code;  // cancelled while gallery-dl ran: the record settles it
  if (gallery_ok) return 0;
  if (e_.state().gallery.login_required) {
    e_.js_append_log(
        "[Image Fallback] gallery-dl was redirected to a login page -- the connected account's session looks "
        "invalid or expired.");
    e_.js_append_log("ERROR: Login required -- reconnect this account in Settings > Accounts.");
    return code;
  }
  std::string original_error = extract_ytdlp_error(joined_lines(startup_lines_raw_));
  e_.js_append_log("[Image Fallback] gallery-dl did not find anything to download either -- original error: " +
                   original_error);
  e_.js_append_log("ERROR: " + original_error);
  return code;
}

void JobWorker::remove_cleanup_input(Ending ending) {
  // The input goes once a child has ended, even with a failure, or after a cancel. It stays when
  // no child was there or the confirmed gallery ran. Only the first case is logged.
  if ((ending != Ending::Child && ending != Ending::Cancelled) || !non_empty(o_.cleanup_input_path)) return;
  std::error_code ec;
  if (fs::exists(*o_.cleanup_input_path, ec) && fs::remove(*o_.cleanup_input_path, ec) && ending == Ending::Child)
    e_.js_append_log("[Media Pipeline] Temporary source file cleaned up.");
}

// The inner catch is needed because this function is noexcept and logging or calling the page can
// itself throw. run() still frees the worker place afterwards.
void JobWorker::fail(const std::exception& ex) noexcept {
  try {
    app_log().error("Process execution failed (binary=" + fs::path(binary_path_).filename().string() +
                    "): " + ex.what());
    e_.js_append_log(std::string("ERROR running process: ") + ex.what());
    // A cancel that came first has already ended the job for the page.
    if (e_.record().end_run(-1, o_.signal_completion).send_completion) e_.js_download_finished(-1);
  } catch (...) {
    // Reporting the failure failed too (the log or the page is gone): nothing is left to tell.
  }
}

}  // namespace vesk::jobs

// The retry rules of the job worker, walked in order after each try: the
// first rule that applies and rebuilds a command starts the next try. Each
// rule says when it applies, how it rebuilds the command, the job-log line it
// writes and what it notes once chosen. The three encoder rules hold the
// places of the rebuilders of app/jobs/recovery/encoder_recovery.h (reached through
// the engine's neighbours, so tests can stand in for them).
#include <algorithm>
#include <filesystem>

#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/jobs/engine/encoder_probe.h"
#include "app/jobs/engine/encoder_probe_cache_file.h"
#include "app/jobs/engine/job_worker.h"
#include "app/jobs/recovery/encoder_recovery.h"
#include "app/jobs/recovery/gpu_fallback_log.h"
#include "app/sessions/cookie_sources.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_reuse.h"
#include "app/tools/ytdlp_features.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

namespace {

bool has(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

bool contains(const ArgList& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string text_or_none(const std::optional<std::string>& s) { return s ? *s : "None"; }

bool any_token_lower_contains(const ArgList& list, std::string_view needle) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& t) { return has(to_lower_ascii(t), needle); });
}

// `cmd` without any "--cookies..." option and the value after it (whatever
// it is), and whether one of those values named the login profile.
struct CookieStrip {
  ArgList kept;
  bool auth_profile_value = false;
};

CookieStrip strip_cookie_options(const ArgList& cmd) {
  CookieStrip out;
  bool skip_next = false;
  for (const auto& c : cmd) {
    if (skip_next) {
      skip_next = false;
      out.auth_profile_value = out.auth_profile_value || has(to_lower_ascii(c), "authprofile");
      continue;
    }
    if (has(c, "--cookies")) {
      skip_next = true;
      continue;
    }
    out.kept.push_back(c);
  }
  return out;
}

// `cmd` with "--load-info-json <file>" replaced by `url`.
ArgList with_link_for_cached_metadata(const ArgList& cmd, const std::string& url) {
  auto idx = static_cast<size_t>(std::find(cmd.begin(), cmd.end(), "--load-info-json") - cmd.begin());
  ArgList rebuilt(cmd.begin(), cmd.begin() + static_cast<long>(idx));
  rebuilt.push_back(url);
  if (idx + 2 < cmd.size()) rebuilt.insert(rebuilt.end(), cmd.begin() + static_cast<long>(idx + 2), cmd.end());
  return rebuilt;
}

// The output of the try, one lower-case line after the other.
std::string lines_text(const ArgList& lines) {
  std::string output;
  for (const auto& line : lines) output += line + "\n";
  return output;
}

bool refused_video_data_partway(const ArgList& lines_lower) {
  return std::any_of(lines_lower.begin(), lines_lower.end(),
                     [](const std::string& l) { return starts_with(l, "error:") && has(l, "http error 403"); });
}

}  // namespace

JobWorker::TryEnd JobWorker::try_end() const {
  ProcHandle p = e_.record().child();
  TryEnd end;
  end.failed = p && p->poll().value_or(0) != 0 && !e_.record().cancel_requested();
  end.blocked = non_empty(e_.state().last_run.blocked);
  return end;
}

bool JobWorker::ladder() {
  if (child_) child_->wait();
  if (e_.record().cancel_requested()) return false;
  const TryEnd end = try_end();
  for (const RetryRule& rule : retry_rules()) {
    if (!rule.applies(*this, end)) continue;
    std::optional<ArgList> next = rule.rebuild(*this);
    if (!next) continue;
    if (rule.note) rule.note(*this);
    if (rule.log_line) e_.js_append_log(rule.log_line);
    cmd_ = std::move(*next);
    return true;
  }
  return false;
}

const std::vector<JobWorker::RetryRule>& JobWorker::retry_rules() {
  using W = JobWorker;
  static const std::vector<RetryRule> rules = {
      // An older yt-dlp stops at once at the JavaScript runtime option: the
      // same command without it (the refusal is remembered, so no later run
      // of this program carries it).
      {[](W& w, const TryEnd& t) {
         return w.is_ytdlp_ && t.failed && contains(w.cmd_, kYtdlpJsRuntimesOption) &&
                note_ytdlp_js_runtimes_rejection(w.binary_path_, lines_text(w.startup_lines_));
       },
       [](const W& w) -> std::optional<ArgList> { return without_js_runtimes(w.cmd_); },
       "[Retry] This yt-dlp does not know --js-runtimes - running again without it.", nullptr},
      // The reused metadata expired: the link instead of the cached file, once.
      {[](W& w, const TryEnd& t) {
         return w.info_json_stale_ && non_empty(w.info_json_retry_url_) && t.failed && !t.blocked &&
                contains(w.cmd_, "--load-info-json");
       },
       [](const W& w) -> std::optional<ArgList> {
         return with_link_for_cached_metadata(w.cmd_, *w.info_json_retry_url_);
       },
       "[Info cache] The reused metadata has expired - extracting this video again (once).",
       [](W& w) { w.forget_cached_metadata(); }},
      // ffmpeg: the container cannot hold the source codec as-is (twice at most).
      {[](W& w, const TryEnd& t) { return !w.is_ytdlp_ && t.failed && w.stream_copy_retries_ < 2; },
       [](const W& w) { return w.e_.neighbours.stream_copy_reencode_args(w.cmd_, w.startup_lines_); },
       "[Stream copy] The output container can't hold the source codec as-is - re-encoding that stream instead.",
       [](W& w) {
         ++w.stream_copy_retries_;
         w.drop_failed_try_output();
       }},
      // ffmpeg: the GPU encoder failed: its software replacement, once.
      {[](W& w, const TryEnd& t) { return !w.is_ytdlp_ && t.failed && !w.gpu_fallback_done_; },
       [](const W& w) { return w.e_.neighbours.gpu_encoder_cpu_fallback_args(w.cmd_, w.startup_lines_); },
       "[GPU fallback] The graphics card could not encode this video - encoding on the CPU instead (slower).",
       [](W& w) { w.note_gpu_fallback(); }},
      // ffmpeg: the encoder refused a setting for this source (three times at most).
      {[](W& w, const TryEnd& t) { return !w.is_ytdlp_ && t.failed && w.settings_retries_ < 3; },
       [](const W& w) { return w.e_.neighbours.encoder_settings_fallback_args(w.cmd_, w.startup_lines_); },
       "[Settings fallback] The encoder refused a setting for this source - adjusting it and retrying.",
       [](W& w) {
         ++w.settings_retries_;
         w.drop_failed_try_output();
       }},
      // YouTube refused the video data partway on an anonymous run: the same
      // command again, once.
      {[](W& w, const TryEnd& t) {
         return w.is_ytdlp_ && w.targets_youtube_ && !w.youtube_403_retry_done_ && !w.should_retry_without_cookies_ &&
                t.failed && !t.blocked && !any_token_lower_contains(w.cmd_, "--cookies") &&
                refused_video_data_partway(w.startup_lines_);
       },
       [](const W& w) -> std::optional<ArgList> { return w.cmd_; },
       "[Retry] YouTube refused the video data partway (HTTP 403) - starting the download again (once).",
       [](W& w) { w.youtube_403_retry_done_ = true; }},
      // A line showed that the cookies caused the failure.
      {[](W& w, const TryEnd&) { return w.should_retry_without_cookies_; },
       [](const W& w) -> std::optional<ArgList> { return strip_cookie_options(w.cmd_).kept; },
       "[Smart Fallback] Preparing retry without cookies...",
       [](W& w) {
         if (strip_cookie_options(w.cmd_).auth_profile_value) w.used_auth_profile_ = true;
       }},
      // YouTube asked for an account: the browser session's cookie file.
      {[](W& w, const TryEnd&) { return w.should_retry_with_youtube_session_; },
       [](const W& w) -> std::optional<ArgList> { return w.with_youtube_session_cookies(); }, nullptr,
       [](W& w) { w.tried_youtube_session_ = true; }},
      // The site refused access: the login profile's cookies.
      {[](W& w, const TryEnd&) { return w.should_retry_with_auth_profile_; },
       [](const W& w) -> std::optional<ArgList> { return w.with_auth_profile_cookies(); },
       "[Smart Fallback] Preparing retry with Auth Profile...", [](W& w) { w.used_auth_profile_ = true; }},
  };
  return rules;
}

void JobWorker::forget_cached_metadata() {
  std::optional<std::string> key =
      non_empty(o_.info_json_fallback_key) ? o_.info_json_fallback_key : info_json_key_for_url(*info_json_retry_url_);
  if (key) forget_info_json(*key);
  info_json_retry_url_.reset();
}

void JobWorker::note_gpu_fallback() {
  gpu_fallback_done_ = true;
  std::optional<std::string> failed_enc = gpu_encoder_of(cmd_).first;
  std::optional<std::string> replacement;
  std::optional<std::string> failure;
  if (failed_enc) {
    forget_encoder_probe(*failed_enc);
    forget_cached_gpu_encoder(*failed_enc);
    failure = gpu_encoder_failure_line(*failed_enc, startup_lines_);
    if (auto it = gpu_software().find(*failed_enc); it != gpu_software().end()) replacement = it->second;
  }
  app_log().warning("[GPU fallback] " + text_or_none(failed_enc) + " -> " + text_or_none(replacement) + ": " +
                    text_or_none(failure));
  if (failed_enc && replacement) record_gpu_fallback(*failed_enc, *replacement, failure);
  drop_failed_try_output();
}

// The rebuilt run writes the output its failed try began. What that try left
// goes first (unless something stood there before the job), so a command
// without "-y" is not stopped at ffmpeg's overwrite prompt by our own debris.
void JobWorker::drop_failed_try_output() const {
  std::optional<CancelOutput> target = e_.state().cleanup.output;
  if (!target || target->existed_before) return;
  std::error_code ec;
  if (fs::is_regular_file(target->path, ec)) fs::remove(target->path, ec);
}

ArgList JobWorker::with_youtube_session_cookies() const {
  ArgList kept;
  for (size_t i = 0; i < cmd_.size(); ++i)
    if (!has(cmd_[i], "--cookies") && !(i > 0 && has(cmd_[i - 1], "--cookies"))) kept.push_back(cmd_[i]);
  kept.insert(kept.begin() + (kept.empty() ? 0 : 1), {"--cookies", *o_.youtube_session_path});
  return kept;
}

ArgList JobWorker::with_auth_profile_cookies() const {
  ArgList next = strip_cookie_options(cmd_).kept;
  std::error_code ec;
  if (fs::exists(auth_profile_dir(), ec)) {
    // Options go before a "--", behind which the run builder puts the links.
    auto end = std::find(next.begin(), next.end(), "--");
    next.insert(end, {"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string()});
  }
  return next;
}

}  // namespace vesk::jobs

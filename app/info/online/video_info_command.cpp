// get_video_info: one pasted link resolved with up to three metadata tries,
// each with its own cookie source: the chosen source first (the caller's
// cookie text, the synced snapshot, the login profile or a browser), then
// without cookies when they caused the failure, then with the login profile
// when the site refused access. Anti-bot answers stop at once; a failed
// image post is flagged for gallery-dl; the extraction is kept in the cache
// for the download.
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/online/video_info.h"
#include "app/info/online/video_info_record.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/temp_cookie_file.h"
#include "app/sites/gallery_rules.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_store.h"
#include "app/sites/link_rules.h"
#include "app/sites/url_split.h"
#include "app/sites/ytdlp_errors.h"
#include "app/tools/tool_run.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

constexpr int kMaxTries = 3;

// A failure record of the link command: ok, cancelled, error, blocked, the
// base keys, looksLikeImageGallery.
struct LinkFailure {
  explicit LinkFailure(std::string error, std::string_view platform = kVideoInfoWebPlatform)
      : error(std::move(error)), platform(platform) {}

  std::string error;
  std::string platform;
  bool cancelled = false;
  std::optional<std::string> blocked;
  std::optional<bool> looks_like_image_gallery;

  Json to_json() const {
    Json record = Json::object();
    record["ok"] = false;
    if (cancelled) record["cancelled"] = true;
    record["error"] = error;
    if (blocked) record["blocked"] = *blocked;
    Json base = video_info_failure(error, platform);
    for (const char* key : {"title", "thumbnail", "thumbnails", "is_playlist", "platform", "count", "duration"})
      record[key] = base[key];
    if (looks_like_image_gallery) record["looksLikeImageGallery"] = *looks_like_image_gallery;
    return record;
  }
};

void say(const std::string& line) { std::cout << line << std::endl; }

// The link names a playlist: "playlist" anywhere, a SoundCloud set, or a
// "list" parameter without a "v" parameter (a watch link inside a list is
// one video).
bool is_playlist_link(const std::string& url) {
  std::string lower = to_lower_unicode(url);
  if (lower.find("playlist") != std::string::npos) return true;
  if (lower.find("/sets/") != std::string::npos && lower.find("soundcloud.com") != std::string::npos) return true;
  auto parts = split_url(url);
  if (!parts) return false;
  bool list = false, video = false;
  for (const auto& [name, value] : parse_query(parts->query)) {
    list = list || name == "list";
    video = video || name == "v";
  }
  return list && !video;
}

bool dir_exists(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// yt-dlp's output says the cookies caused the failure (a locked or rotated
// browser store, stale cookies, a 403 or rate limit answered to cookies).
bool is_cookie_problem(const std::string& stderr_output, bool using_cookies) {
  std::string lower = to_lower_unicode(stderr_output);
  return is_cookie_failure_text(stderr_output) ||
         (using_cookies && (contains(stderr_output, "403") || contains(lower, "http error 429") ||
                            contains(lower, "too many requests")));
}

bool carries_cookie_option(const std::vector<std::string>& cmd) {
  for (const std::string& arg : cmd)
    if (arg == "--cookies" || arg == "--cookies-from-browser") return true;
  return false;
}

bool mentions_cookies(const std::vector<std::string>& cmd) {
  for (const std::string& arg : cmd)
    if (contains(to_lower_unicode(arg), "--cookies")) return true;
  return false;
}

std::optional<std::string> text_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : json_as_text(value);
}

std::optional<long long> item_index_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number() && value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())))
    return static_cast<long long>(value.get<double>());
  throw std::invalid_argument("playlist_item_index must be a whole number");
}

// The item's line of a run that failed: a multi-item post can still show it.
bool item_line_present(const std::string& stdout_text, long long item) {
  std::string trimmed = trim_unicode(stdout_text);
  if (trimmed.empty() || item < 1) return false;
  auto lines = output_lines(trimmed);
  return static_cast<unsigned long long>(item) <= lines.size() && !trim_unicode(lines[item - 1]).empty();
}

bool has_access_error_line(const std::string& stderr_output) {
  for (const std::string& line : output_lines(stderr_output))
    if (is_ytdlp_access_error_line(line)) return true;
  return false;
}

std::string first_non_blank_line(const std::string& text) {
  for (const std::string& line : output_lines(text))
    if (!trim_unicode(line).empty()) return line;
  return "";
}

}  // namespace

// One get_video_info call: its tries, each with the cookie source chosen
// for it, what each try's outcome means, and the final record (a failure
// flagged for gallery-dl, or the summary with the extraction kept).
class LinkInfoCall {
 public:
  LinkInfoCall(VideoInfo& owner, std::string url, bool skip_cookies, std::optional<long long> item,
               std::optional<std::string> cookies_txt)
      : owner_(owner),
        url_(std::move(url)),
        skip_cookies_(skip_cookies),
        item_(item),
        cookies_txt_(std::move(cookies_txt)),
        playlist_url_(is_playlist_link(url_)) {}

  Json run();

 private:
  // Runs try `current_try`; the cancelled record when a cancel came meanwhile.
  std::optional<Json> run_try(int current_try);
  std::vector<std::string> command_for_try(int current_try);
  void add_auth_profile_cookies(std::vector<std::string>& cmd) const;
  void add_chosen_cookies(std::vector<std::string>& cmd);
  // The site refused the client: the record to answer at once, no retry.
  std::optional<Json> site_refusal() const;
  // The try failed because of its cookies or an access refusal: another
  // try with other cookies follows.
  bool retry_with_other_cookies(int current_try);
  bool failed() const;
  Json failure_record() const;
  bool looks_like_image_gallery() const;
  Json summary_record() const;

  VideoInfo& owner_;
  const std::string url_;
  const bool skip_cookies_;
  const std::optional<long long> item_;
  const std::optional<std::string> cookies_txt_;
  const bool playlist_url_;
  long long gen_ = 0;  // the cancel generation when the tries began
  std::filesystem::path ytdlp_;

  bool used_auth_profile_ = false;
  bool cookies_failed_ = false;
  std::optional<TempCookieFile> info_cookies_;  // the jar of try 1, kept to the end of the call
  std::vector<std::string> cmd_;                // the last try's command
  std::optional<std::string> jar_in_cmd_;       // the jar text that command carries
  CoalescedRuns::Result result_;                // the last try's result
};

Json LinkInfoCall::run() {
  ytdlp_ = owner_.ytdlp_path();
  std::error_code ec;
  if (ytdlp_.empty() || !fs::exists(ytdlp_, ec)) return LinkFailure{"yt-dlp executable not found"}.to_json();
  gen_ = owner_.processes.generation();
  for (int current_try = 1; current_try <= kMaxTries; ++current_try) {
    if (std::optional<Json> cancelled = run_try(current_try)) return *cancelled;
    if (std::optional<Json> refused = site_refusal()) return *refused;
    if (!retry_with_other_cookies(current_try)) break;
  }
  return failed() ? failure_record() : summary_record();
}

std::optional<Json> LinkInfoCall::run_try(int current_try) {
  cmd_ = command_for_try(current_try);
  say("[DEBUG get_video_info] Try " + std::to_string(current_try) + "/3. Cookies in args: " +
      (carries_cookie_option(cmd_) ? "True" : "False") + ". Auth Profile: " + (used_auth_profile_ ? "True" : "False"));

  std::optional<std::string> jar_path;
  if (jar_in_cmd_) jar_path = info_cookies_->path().string();
  RunKey key = run_memo_key(cmd_, jar_path, jar_in_cmd_);
  result_ = owner_.runs_.coalesced_run(
      key, [&, current_try] { return run_info(cmd_, current_try, owner_.processes, owner_.limits.run); },
      keep_info_run);

  if (owner_.processes.generation() == gen_) return std::nullopt;
  owner_.runs_.forget(key);
  LinkFailure cancelled{"Cancelled"};
  cancelled.cancelled = true;
  return cancelled.to_json();
}

// Try 1 carries the chosen cookie source (unless the page said to skip
// cookies); a try after an access refusal carries the login profile's; any
// other try, none.
std::vector<std::string> LinkInfoCall::command_for_try(int current_try) {
  jar_in_cmd_.reset();
  std::vector<std::string> cmd = info_run_base_args(ytdlp_, playlist_url_);
  if (used_auth_profile_ && current_try > 1) add_auth_profile_cookies(cmd);
  else if (current_try == 1 && !skip_cookies_) add_chosen_cookies(cmd);
  cmd.insert(cmd.end(), {"--", url_});
  return cmd;
}

void LinkInfoCall::add_auth_profile_cookies(std::vector<std::string>& cmd) const {
  if (dir_exists(auth_profile_dir()))
    cmd.insert(cmd.end(), {"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string()});
}

// The caller's cookie text, the synced snapshot or the login profile as a
// cookie file; else a browser when the source names one.
void LinkInfoCall::add_chosen_cookies(std::vector<std::string>& cmd) {
  Json source = owner_.neighbours.cookie_source(url_, cookies_txt_, true, true);
  std::optional<std::string> resolved = text_of(json_member(source, "cookies_txt"));
  if (resolved && !resolved->empty()) {
    try {
      info_cookies_.emplace("info", *resolved);
      cmd.insert(cmd.end(), {"--cookies", info_cookies_->path().string()});
      jar_in_cmd_ = resolved;
    } catch (const fs::filesystem_error&) {
      resolved.reset();
      source = owner_.neighbours.cookie_source(url_, cookies_txt_, false, true);
    }
  }
  if ((!resolved || resolved->empty()) && json_truthy(json_member(source, "browser_spec"))) {
    auto [cookie_args, is_auth] = owner_.neighbours.browser_cookie_args();
    cmd.insert(cmd.end(), cookie_args.begin(), cookie_args.end());
    if (is_auth) used_auth_profile_ = true;
  }
}

std::optional<Json> LinkInfoCall::site_refusal() const {
  const std::string& stderr_output = result_->err;
  std::optional<std::string> block_reason;
  if (is_youtube_url(url_)) block_reason = ytdlp_block_reason(stderr_output);
  if (service_from_url(url_) == "instagram" && !block_reason && ytdlp_block_reason(stderr_output) == "rate_limited") {
    say("[Rate limit] get_video_info: Instagram HTTP 429 -- no retry");
    return LinkFailure{extract_ytdlp_error(result_->err, result_->out), "instagram"}.to_json();
  }
  if (!block_reason) return std::nullopt;
  say("[Blocked] get_video_info: " + *block_reason + " -- no retry");
  LinkFailure blocked{extract_ytdlp_error(result_->err, result_->out), "youtube"};
  blocked.blocked = block_reason;
  return blocked.to_json();
}

bool LinkInfoCall::retry_with_other_cookies(int current_try) {
  const std::string& stderr_output = result_->err;
  const bool using_cookies = mentions_cookies(cmd_);
  if (is_cookie_problem(stderr_output, using_cookies) && current_try == 1 && using_cookies) {
    say("[Smart Fallback] get_video_info: Problem with cookies (locked, rotated, 403 or 429). Retrying without "
        "cookies...");
    cookies_failed_ = true;
    used_auth_profile_ = false;
    return true;
  }
  if (result_->returncode != 0 && has_access_error_line(stderr_output) && !used_auth_profile_ &&
      dir_exists(auth_profile_dir())) {
    say("[Smart Fallback] get_video_info: Access denied. Retrying with Auth Profile...");
    used_auth_profile_ = true;
    return true;
  }
  return false;
}

// A failed run still answers when the asked item of a multi-item post has its line.
bool LinkInfoCall::failed() const {
  return result_->returncode != 0 && !(item_ && item_line_present(result_->out, *item_));
}

Json LinkInfoCall::failure_record() const {
  LinkFailure failed{extract_ytdlp_error(result_->err, result_->out)};
  failed.looks_like_image_gallery = looks_like_image_gallery();
  return failed.to_json();
}

// The error names an image-only post, or a gallery-dl probe of the link
// finds images and no video.
bool LinkInfoCall::looks_like_image_gallery() const {
  if (is_image_only_post_error(result_->out + result_->err, url_)) return true;
  if (!is_gallery_dl_capable_domain(url_)) return false;
  Json preview = owner_.neighbours.preview(url_, cookies_txt_);
  owner_.neighbours.log("[Image Preview] gallery-dl probe for " + url_ + ": ok=" + log_value_text(preview, "ok") +
                        " imageCount=" + log_value_text(preview, "imageCount") + " videoCount=" +
                        log_value_text(preview, "videoCount") + " error=" + log_value_text(preview, "error"));
  auto count = [&](const char* key) {
    const Json& value = json_member(preview, key);
    return value.is_number() ? value.get<double>() : 0.0;
  };
  return json_truthy(json_member(preview, "ok")) && count("imageCount") > 0 && count("videoCount") == 0;
}

// The page's record; the extraction is kept for the download (a YouTube
// video's by its id, another single link's by the link).
Json LinkInfoCall::summary_record() const {
  if (is_youtube_url(url_) && !playlist_url_ && !item_) {
    std::string first_line = first_non_blank_line(result_->out);
    if (!first_line.empty()) store_info_json(first_line, info_json_auth_tag(cmd_));
  }
  Json summary =
      owner_.summarize_video_info_output(url_, result_->out, {item_, playlist_url_, cookies_failed_, cookies_txt_});
  if (summary.value("ok", false) && !json_truthy(json_member(summary, "looksLikeImageGallery")) && !playlist_url_ &&
      !is_youtube_url(url_))
    store_url_info_json(url_, result_->out, info_json_auth_tag_for(cmd_, jar_in_cmd_));
  return summary;
}

Json VideoInfo::get_video_info(const Json& url_value, const Json& skip_cookies_value,
                               const Json& playlist_item_index_value, const Json& cookies_txt_value) {
  const std::string url = text_of(url_value).value_or("");
  try {
    LinkInfoCall call(*this, url, json_truthy(skip_cookies_value), item_index_of(playlist_item_index_value),
                      text_of(cookies_txt_value));
    return call.run();
  } catch (const ToolTimeout&) {
    return LinkFailure{"Timeout"}.to_json();
  } catch (const std::exception& e) {
    std::cerr << "[get_video_info] " << url << ": " << e.what() << " (in Backend.get_video_info)" << std::endl;
    return LinkFailure{e.what()}.to_json();
  }
}

}  // namespace vesk

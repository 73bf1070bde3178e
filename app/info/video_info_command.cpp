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
#include "app/info/video_info.h"
#include "app/info/video_info_record.h"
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

// The log line in get_video_info spells out "/3" itself, so a change here needs one there too.
constexpr int kMaxTries = 3;

// A failure record of the link command: ok, cancelled, error, blocked, the
// base keys, looksLikeImageGallery.
struct LinkFailure {
  explicit LinkFailure(std::string error, std::string_view platform = VIDEO_INFO_WEB_PLATFORM)
      : error(std::move(error)), platform(platform) {}

  std::string error;
  std::string platform;
  bool cancelled = false;
  std::optional<std::string> blocked;
  // Set only after a failed extraction, so a missing key means the question was not examined,
  // unlike false.
  std::optional<bool> looks_like_image_gallery;

  // Optional keys are written only when they apply. The base keys are copied by name from
  // video_info_failure, which leaves the ok and error set here untouched.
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
  // A link that cannot be split is treated as a single video.
  if (!parts) return false;
  bool list = false, video = false;
  for (const auto& [name, value] : parse_query(parts->query)) {
    list = list || name == "list";
    video = video || name == "v";
  }
  // "?list=a" gives true, while "?v=b&list=a" sets both flags and gives false.
  return list && !video;
}

bool dir_exists(const fs::path& path) {
  // With an error code, a failing file system query reads as "no directory" instead of throwing.
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// yt-dlp's output says the cookies caused the failure (a locked or rotated
// browser store, stale cookies, a 403 or rate limit answered to cookies).
bool is_cookie_problem(const std::string& stderr_output, bool using_cookies) {
  // A 403 or 429 counts only when cookies were sent, because a site can give the same answers
  // without them. The other phrases count either way, but the caller still requires cookies in the
  // command before it retries without them.
  std::string lower = to_lower_unicode(stderr_output);
  return (contains(lower, "could not copy") && contains(lower, "cookie")) ||
         contains(lower, "cookies are no longer valid") || contains(lower, "rotated in the browser") ||
         (contains(stderr_output, "403") && using_cookies) || contains(lower, "signature solving failed") ||
         contains(lower, "n challenge solving failed") ||
         ((contains(lower, "http error 429") || contains(lower, "too many requests")) && using_cookies);
}

bool carries_cookie_option(const std::vector<std::string>& cmd) {
  // Serves the log line only; the retry decision rests on mentions_cookies.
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
  // Null stays distinct from an empty text, and a value of another JSON type is turned into text.
  if (value.is_null()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : json_as_text(value);
}

std::optional<long long> item_index_of(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<long long>();
  // A whole number that arrives as a floating value is accepted: 2.0 gives 2, while 2.5 reaches
  // the throw, which get_video_info turns into a failure record.
  if (value.is_number() && value.get<double>() == static_cast<double>(static_cast<long long>(value.get<double>())))
    return static_cast<long long>(value.get<double>());
  throw std::invalid_argument("playlist_item_index must be a whole number");
}

// The item's line of a run that failed: a multi-item post can still show it.
bool item_line_present(const std::string& stdout_text, long long item) {
  std::string trimmed = trim_unicode(stdout_text);
  // Items count from 1, so item 2 looks at lines[1]. Rejecting values below 1 here keeps the
  // unsigned cast and the index below valid.
  if (trimmed.empty() || item < 1) return false;
  auto lines = output_lines(trimmed);
  return static_cast<unsigned long long>(item) <= lines.size() && !trim_unicode(lines[item - 1]).empty();
}

std::string first_non_blank_line(const std::string& text) {
  for (const std::string& line : output_lines(text))
    if (!trim_unicode(line).empty()) return line;
  return "";
}

}  // namespace

// Each pass of the loop builds its command anew, and used_auth_profile and cookies_failed carry
// over what earlier passes learned. A pass returns at once on a cancel or a block, continues with
// other cookies, or breaks with its result. The longest path is cookies, then none, then the login
// profile: the first fallback is tied to try 1 and the second cannot repeat, so the third pass
// always returns or breaks.
Json VideoInfo::get_video_info(const Json& url_value, const Json& skip_cookies_value,
                               const Json& playlist_item_index_value, const Json& cookies_txt_value) {
  std::optional<TempCookieFile> info_cookies;  // the jar of try 1, kept to the end of the call
  const std::string url = text_of(url_value).value_or("");
  try {
    const bool skip_cookies = json_truthy(skip_cookies_value);
    const std::optional<long long> playlist_item_index = item_index_of(playlist_item_index_value);
    const std::optional<std::string> cookies_txt = text_of(cookies_txt_value);

    fs::path ytdlp = ytdlp_path();
    std::error_code ec;
    if (ytdlp.empty() || !fs::exists(ytdlp, ec)) return LinkFailure{"yt-dlp executable not found"}.to_json();

    const bool playlist_url = is_playlist_link(url);
    bool used_auth_profile = false;
    bool cookies_failed = false;
    // Taken before the first run; a different number after a run means a cancel came in between.
    const long long info_cancel_gen = processes.generation();
    std::vector<std::string> cmd_info;
    std::optional<std::string> jar_in_cmd;
    jobs::CoalescedRuns::Result result;

    for (int current_try = 1; current_try <= kMaxTries; ++current_try) {
      // Later tries carry no jar. A leftover value would make the run key and the cache tag
      // describe cookies this command does not have.
      jar_in_cmd.reset();
      cmd_info = info_run_base_args(ytdlp, playlist_url);
      if (used_auth_profile && current_try > 1) {
        // If the profile directory has vanished since the retry was chosen, this try runs without
        // cookies.
        if (dir_exists(AUTH_PROFILE_DIR()))
          cmd_info.insert(cmd_info.end(), {"--cookies-from-browser", "edge:" + auth_profile_browser_dir().string()});
      } else if (current_try == 1 && !skip_cookies) {
        Json source = neighbours.cookie_source(url, cookies_txt, true, true);
        std::optional<std::string> resolved = text_of(json_member(source, "cookies_txt"));
        if (resolved && !resolved->empty()) {
          try {
            info_cookies.emplace("info", *resolved);
            cmd_info.insert(cmd_info.end(), {"--cookies", info_cookies->path().string()});
            jar_in_cmd = resolved;
          } catch (const fs::filesystem_error&) {
            // Clearing the text opens the browser branch below, so a cookie file that cannot be
            // written still leaves the browser as a source.
            resolved.reset();
            source = neighbours.cookie_source(url, cookies_txt, false, true);
          }
        }
        if ((!resolved || resolved->empty()) && json_truthy(json_member(source, "browser_spec"))) {
          auto [cookie_args, is_auth] = neighbours.browser_cookie_args();
          cmd_info.insert(cmd_info.end(), cookie_args.begin(), cookie_args.end());
          if (is_auth) used_auth_profile = true;
        }
      }
      // The "--" ends the options, so a link that starts with a dash is not read as one.
      cmd_info.insert(cmd_info.end(), {"--", url});
      say("[DEBUG get_video_info] Try " + std::to_string(current_try) + "/3. Cookies in args: " +
          (carries_cookie_option(cmd_info) ? "True" : "False") +
          ". Auth Profile: " + (used_auth_profile ? "True" : "False"));

      std::optional<std::string> jar_path;
      // info_cookies still holds the file of try 1 during later tries, so jar_in_cmd, not the
      // file, tells whether this command uses it.
      if (jar_in_cmd) jar_path = info_cookies->path().string();
      jobs::RunKey key = jobs::run_memo_key(cmd_info, jar_path, jar_in_cmd);
      // cmd_info is captured by reference and rewritten by the next pass, so the callback must not
      // be run after this pass.
      result = runs_._coalesced_run(
          key, [&, current_try] { return _run_info(cmd_info, current_try, processes, limits.run); }, keep_info_run);

      // Tested before the output is read, because the errors of a killed run would otherwise be
      // taken for a cookie or access problem. Forgetting the key keeps that result from answering
      // a later request.
      if (processes.generation() != info_cancel_gen) {
        runs_.forget(key);
        LinkFailure cancelled{"Cancelled"};
        cancelled.cancelled = true;
        return cancelled.to_json();
      }

      const std::string& stderr_output = result->err;
      const bool using_cookies = mentions_cookies(cmd_info);
      const bool cookie_problem = is_cookie_problem(stderr_output, using_cookies);
      std::optional<std::string> block_reason;
      if (is_youtube_url(url)) block_reason = ytdlp_block_reason(stderr_output);

      // Must come before the cookie fallback: a 429 answered to cookies also counts as a cookie
      // problem and would cause another request. The record carries no blocked key here.
      if (service_from_url(url) == "instagram" && !block_reason &&
          ytdlp_block_reason(stderr_output) == "rate_limited") {
        say("[Rate limit] get_video_info: Instagram HTTP 429 -- no retry");
        LinkFailure limited{extract_ytdlp_error(result->err, result->out), "instagram"};
        return limited.to_json();
      }
      // Also ahead of both fallbacks, so a blocked YouTube link is not asked for again with other
      // cookies.
      if (block_reason) {
        say("[Blocked] get_video_info: " + *block_reason + " -- no retry");
        LinkFailure blocked{extract_ytdlp_error(result->err, result->out), "youtube"};
        blocked.blocked = block_reason;
        return blocked.to_json();
      }
      // The exit code plays no part: a cookie message alone is enough to repeat the first try.
      if (cookie_problem && current_try == 1 && using_cookies) {
        say("[Smart Fallback] get_video_info: Problem with cookies (locked, rotated, 403 or 429). Retrying without "
            "cookies...");
        cookies_failed = true;
        // Were this left true, the next pass would add the login profile instead of going without
        // cookies. Clearing it also keeps the profile available for try 3.
        used_auth_profile = false;
        continue;
      }
      bool access_refused = false;
      for (const std::string& line : output_lines(stderr_output)) access_refused = access_refused || is_ytdlp_access_error_line(line);
      // The flag allows this fallback once; a refusal that follows the profile's own cookies falls
      // through to the break.
      if (result->returncode != 0 && access_refused && !used_auth_profile && dir_exists(AUTH_PROFILE_DIR())) {
        say("[Smart Fallback] get_video_info: Access denied. Retrying with Auth Profile...");
        used_auth_profile = true;
        continue;
      }
      break;
    }

    // A failed exit code is accepted when the requested item still has its line. If item 2 was
    // asked for and the second line is filled, the code goes on to the summary.
    if (result->returncode != 0 && !(playlist_item_index && item_line_present(result->out, *playlist_item_index))) {
      LinkFailure failed{extract_ytdlp_error(result->err, result->out)};
      bool looks_like_gallery = jobs::is_image_only_post_error(result->out + result->err, url);
      // The preview is requested only when the error text has not already settled the question and
      // gallery-dl can handle the domain.
      if (!looks_like_gallery && jobs::is_gallery_dl_capable_domain(url)) {
        Json preview = neighbours.preview(url, cookies_txt);
        neighbours.log("[Image Preview] gallery-dl probe for " + url + ": ok=" + log_value_text(preview, "ok") +
                       " imageCount=" + log_value_text(preview, "imageCount") +
                       " videoCount=" + log_value_text(preview, "videoCount") +
                       " error=" + log_value_text(preview, "error"));
        auto count = [&](const char* key) {
          const Json& value = json_member(preview, key);
          // A missing or non-numeric count reads as 0. Three images with no videoCount make a
          // gallery, while three images and one video do not.
          return value.is_number() ? value.get<double>() : 0.0;
        };
        if (json_truthy(json_member(preview, "ok")) && count("imageCount") > 0 && count("videoCount") == 0)
          looks_like_gallery = true;
      }
      failed.looks_like_image_gallery = looks_like_gallery;
      return failed.to_json();
    }

    // Playlists and single items of a post are left out, so the stored line describes the one
    // video behind the link. The tag is built from the command of the last try, the one that
    // produced this output.
    if (is_youtube_url(url) && !playlist_url && !playlist_item_index) {
      std::string first_line = first_non_blank_line(result->out);
      if (!first_line.empty()) store_info_json(first_line, _info_json_auth_tag(cmd_info));
    }
    Json summary = _summarize_video_info_output(url, result->out,
                                                {playlist_item_index, playlist_url, cookies_failed, cookies_txt});
    // Other sites are stored only after the summary, since it decides whether the output is usable
    // and not an image gallery.
    if (summary.value("ok", false) && !json_truthy(json_member(summary, "looksLikeImageGallery")) && !playlist_url &&
        !is_youtube_url(url))
      store_url_info_json(url, result->out, info_json_auth_tag_for(cmd_info, jar_in_cmd));
    return summary;
  } catch (const ToolTimeout&) {
    return LinkFailure{"Timeout"}.to_json();
  } catch (const std::exception& e) {
    // Exceptions from the body, including a rejected item index, end here as an ordinary failure
    // record for the caller.
    std::cerr << "[get_video_info] " << url << ": " << e.what() << " (in Backend.get_video_info)" << std::endl;
    return LinkFailure{e.what()}.to_json();
  }
}

}  // namespace vesk

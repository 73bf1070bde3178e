/*
 * Runs yt-dlp in flat mode and turns its output into a JSON record, once for a full listing and
 * once for a bare count. Both entry points fill in defaults, refuse a missing program or a link
 * that is not a plain web link, pick cookies and hand an argument list to run_ytdlp_capture, which
 * returns decoded text or throws RunTimeout. The listing goes through a loop whose second attempt
 * drops the cookies; the probe runs once. A temporary cookie file must outlive the run that uses
 * it, because the command line carries only its path.
 */
#include "app/jobs/pipelines/playlist_urls.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/core/folders.h"
#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/jobs/pipelines/ytdlp_run.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sessions/temp_cookie_file.h"
#include "app/sites/link_rules.h"
#include "app/sites/playlist_entries.h"
#include "app/sites/web_links.h"
#include "app/sites/ytdlp_errors.h"
#include "app/tools/binaries.h"
#include "app/tools/output_decoding.h"
#include "app/tools/tool_run.h"
#include "app/tools/ytdlp_features.h"
#include "platform/process.h"

namespace vesk::jobs {

namespace fs = std::filesystem;
namespace pp = process;

namespace {

using Args = std::vector<std::string>;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool program_exists(const std::string& program) {
  // The error_code overload returns false instead of throwing, so a path that cannot be examined
  // counts as missing.
  std::error_code ec;
  return !program.empty() && fs::exists(program, ec);
}

// A cookie file for this call only; none when it cannot be written.
std::unique_ptr<TempCookieFile> cookie_file(std::string_view use, const std::optional<std::string>& text) {
  // Absent or empty text gives null too, so callers test the pointer before adding "--cookies".
  if (!text || text->empty()) return nullptr;
  try {
    return std::make_unique<TempCookieFile>(use, *text);
  } catch (const fs::filesystem_error&) {
    return nullptr;
  }
}

PlaylistRunOptions with_defaults(PlaylistRunOptions o, std::chrono::milliseconds timeout) {
  if (o.program.empty()) o.program = ytdlp_program();
  // A negative limit counts as unset, just like zero.
  if (o.timeout.count() <= 0) o.timeout = timeout;
  return o;
}

struct Run {
  // Starts as a failure, so a Run that was never filled in does not pass for a success.
  int exit_code = -1;
  std::string out, err;
};

// A type of its own lets probe_playlist_count answer with the fixed text "Timeout";
// get_playlist_urls catches it as a plain std::exception and passes on its message.
struct RunTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Run run_ytdlp_capture(const Args& argv, std::chrono::milliseconds timeout, const pp::SpawnOptions& base) {
  pp::RunResult r = pp::run_capture(with_utf8_output(argv), timeout, std::nullopt, base);
  // The cast to seconds drops the fraction: a limit of 1500 ms is reported as "1 seconds".
  if (r.timed_out)
    throw RunTimeout("Command timed out after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " seconds");
  return {r.exit_code, tool_text(r.out), tool_text(r.err)};
}

Json playlist_failure(const std::string& error, const std::optional<std::string>& blocked = std::nullopt) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = error;
  if (blocked) out["blocked"] = *blocked;
  out["urls"] = Json::array();
  out["entries"] = Json::array();
  return out;
}

// The flat listing's command line.
Args listing_argv(const std::string& program, const std::string& url, const Args& cookies) {
  Args argv = {program, "--flat-playlist", "--dump-json", "--no-warnings"};
  Args runtimes = js_runtimes_args(program, js_runtimes_value());
  argv.insert(argv.end(), runtimes.begin(), runtimes.end());
  argv.insert(argv.end(), kYoutubeSabrExtractorArgs.begin(), kYoutubeSabrExtractorArgs.end());
  argv.insert(argv.end(), cookies.begin(), cookies.end());
  // Ends the options, so the link after it is not read as one, whatever it starts with.
  argv.emplace_back("--");
  argv.push_back(url);
  return argv;
}

struct Listing {
  Args argv;  // the command line of the run below
  Run run;
};

// One flat listing run; an older yt-dlp that stopped at the runtime option
// runs again without it.
Listing run_listing(const PlaylistRunOptions& options, const std::string& url, const Args& cookies,
                    const pp::SpawnOptions& base) {
  Args argv = listing_argv(options.program, url, cookies);
  Run run = run_ytdlp_capture(argv, options.timeout, base);
  // The rejection is noted before the list is built again; that is how the second list comes out
  // without the runtime option.
  if (run.exit_code != 0 && note_ytdlp_js_runtimes_rejection(options.program, run.err)) {
    argv = listing_argv(options.program, url, cookies);
    run = run_ytdlp_capture(argv, options.timeout, base);
  }
  return {std::move(argv), std::move(run)};
}

// A failure that the cookies may cause: unreadable or stale cookies, a
// failed signature challenge, or a 403 with cookies given.
bool cookies_may_be_to_blame(const std::string& err, bool cookies_used) {
  // The 403 is a plain text search in the error output. It counts only when cookies were sent,
  // since dropping cookies changes nothing otherwise.
  return is_cookie_failure_text(err) || (has(err, "403") && cookies_used);
}

// The success record of a listing's output (the first five links logged).
Json listing_result(const std::string& out) {
  FlatPlaylist listing = parse_flat_playlist_entries(out);
  std::cout << "[DEBUG] Extracted " << listing.urls.size() << " URLs from playlist:\n";
  for (size_t i = 0; i < std::min<size_t>(5, listing.urls.size()); ++i)
    std::cout << "  " << (i + 1) << ". " << json_as_text(listing.urls[i]) << "\n";
  std::cout.flush();
  Json result = Json::object();
  result["ok"] = true;
  // The log loop above still reads the links, so they are moved out only after it.
  result["urls"] = std::move(listing.urls);
  result["entries"] = std::move(listing.entries);
  return result;
}

}  // namespace

Json get_playlist_urls(const std::string& url, const PlaylistRunOptions& given) {
  PlaylistRunOptions options = with_defaults(given, std::chrono::seconds(120));
  if (!program_exists(options.program)) return playlist_failure("yt-dlp executable not found");
  if (!is_plain_web_link(url)) return playlist_failure("Invalid playlist link");
  try {
    // The cookie lookup stands inside the try, so an error in it becomes a failure record here,
    // while in the probe it reaches the caller.
    std::unique_ptr<TempCookieFile> jar = cookie_file("pl", browser_session_cookies_for(url));
    pp::SpawnOptions base;
    if (!app_folders().base_dir.empty()) base.cwd = app_folders().base_dir;

    for (int attempt = 1; attempt <= 2; ++attempt) {
      Args cookies;
      // The default cookie arguments step in only when there is no jar: no session cookies for
      // this link, or a file that could not be written. On attempt 2 the list stays empty.
      if (attempt == 1) cookies = jar ? Args{"--cookies", jar->path().string()} : get_default_cookie_args().first;
      Listing listing = run_listing(options, url, cookies, base);
      const Run& run = listing.run;
      if (is_youtube_url(url)) {
        // Tested before the cookie retry and the exit code, so a block ends the call on either
        // attempt, even when yt-dlp exited with 0.
        if (std::optional<std::string> reason = ytdlp_block_reason(run.err))
          return playlist_failure("Failed to extract playlist URLs: " + extract_ytdlp_error(run.err, run.out), reason);
      }
      // Looks at the command line that really ran; the substring match covers
      // "--cookies-from-browser" as well as "--cookies".
      bool cookies_used = std::any_of(listing.argv.begin(), listing.argv.end(),
                                      [](const std::string& a) { return has(to_lower_ascii(a), "--cookies"); });
      if (attempt == 1 && cookies_used && cookies_may_be_to_blame(run.err, cookies_used)) {
        std::cout << "[Smart Fallback] get_playlist_urls: Problem with cookies. Retrying without cookies..."
                  << std::endl;
        continue;
      }
      // Other failures of attempt 1 also lead to the run without cookies. Their message is
      // dropped; the one reported comes from attempt 2.
      if (run.exit_code != 0) {
        if (attempt == 2)
          return playlist_failure("Failed to extract playlist URLs: " + extract_ytdlp_error(run.err, run.out));
        continue;
      }
      return listing_result(run.out);
    }
    return playlist_failure("Failed to extract playlist URLs");  // not reached: attempt 2 always returns
  } catch (const std::exception& e) {
    std::cerr << "get_playlist_urls failed for " << url << ": " << e.what() << std::endl;
    return playlist_failure(e.what());
  }
}

Json probe_playlist_count(const std::string& url, const std::optional<std::string>& cookies_txt,
                          const PlaylistRunOptions& given) {
  PlaylistRunOptions options = with_defaults(given, std::chrono::seconds(20));
  if (!program_exists(options.program)) return Json{{"ok", false}, {"count", 0}};
  if (!is_plain_web_link(url)) return Json{{"ok", false}, {"count", 0}, {"error", "Invalid link"}};

  // Prints one line for each entry, so counting lines below counts entries.
  Args argv = {options.program, "--flat-playlist", "--no-warnings", "--print", "%(url)s"};
  // Cookies given by the caller win; the browser session is looked up only when they are absent or
  // empty.
  std::optional<std::string> text =
      cookies_txt && !cookies_txt->empty() ? cookies_txt : browser_session_cookies_for(url);
  std::unique_ptr<TempCookieFile> jar;
  if (text && !text->empty()) {
    // When this file cannot be written the probe runs without cookies; the default arguments are
    // only for the case where there is no cookie text at all.
    jar = cookie_file("pl_probe", text);
    if (jar) argv.insert(argv.end(), {"--cookies", jar->path().string()});
  } else {
    Args defaults = get_default_cookie_args().first;
    argv.insert(argv.end(), defaults.begin(), defaults.end());
  }
  argv.push_back("--");
  argv.push_back(url);

  try {
    pp::SpawnOptions base;
    // Makes Python write UTF-8 whatever the system's locale is.
    base.env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
    Run run = run_ytdlp_capture(argv, options.timeout, base);
    Json first = nullptr;
    int count = 0;
    std::string out = run.out;
    size_t start = 0;
    while (start < out.size()) {
      size_t nl = out.find('\n', start);
      std::string line = out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      start = nl == std::string::npos ? out.size() : nl + 1;
      std::string kept = trim_unicode(line);
      // The blank test comes first, so line[0] is read only from a line that has a character.
      if (kept.empty() || line[0] == '[') continue;
      // Without any counted line, first stays JSON null.
      if (count++ == 0) first = kept;
    }
    return Json{{"ok", true}, {"count", count}, {"first", first}};
  } catch (const RunTimeout&) {
    return Json{{"ok", false}, {"count", 0}, {"error", "Timeout"}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"count", 0}, {"error", e.what()}};
  }
}

}  // namespace vesk::jobs

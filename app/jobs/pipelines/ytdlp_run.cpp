#include "app/jobs/pipelines/ytdlp_run.h"

#include "app/core/ignore_error.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/jobs/engine/ytdlp_title_names.h"
#include "app/jobs/pipelines/run_files.h"
#include "app/jobs/pipelines/ytdlp_options.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/sessions_index_reader.h"
#include "app/sites/command_tokenizers.h"
#include "app/sites/generic_title.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_reuse.h"
#include "app/sites/link_rules.h"
#include "app/tools/binaries.h"
#include "app/tools/ytdlp_features.h"

namespace vesk::jobs {

namespace {

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// A link in double quotes (group 1) or bare (group 2).
const Regex& link_pattern() {
  static const Regex pattern(std::string(R"re("(https?://[^"]+)"|(https?://[^)re") + std::string(kRegexSpaceChars) +
                             R"re("]+))re");
  return pattern;
}

std::string link_of(const RegexMatch& m) { return m.matched(1) && !m.view(1).empty() ? m.str(1) : m.str(2); }

// A path in double quotes that the command tokeniser reads back unchanged.
std::string in_quotes(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string put_in_front(std::string_view piece, std::string_view text) {
  return std::string(piece) + " " + std::string(text);
}

std::optional<std::string> write_cookie_file(std::string_view prefix, std::string_view text) {
  try {
    return write_run_file(prefix, ".txt", text).string();
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;  // the run goes on without this file
  }
}

// The single link of a text replaced by the cached metadata, when it may be reused.
struct Reuse {
  std::string args;
  std::string url;
  std::string key;
};

std::optional<Reuse> reuse_cached_metadata(const std::string& args, const std::optional<std::string>& jar_txt) {
  static const Regex playlist_items(R"re(--playlist-items\s+"?([^"\s]+)"?)re");
  std::vector<RegexMatch> links = link_pattern().find_all(args);
  std::vector<RegexMatch> items = playlist_items.find_all(args);
  if (links.size() != 1) return std::nullopt;
  Json entry = nullptr;
  if (!items.empty()) {
    std::string value = items[0].str(1);
    if (items.size() != 1 || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    entry = value;
  }
  const RegexMatch& token = links[0];
  std::string source_url = link_of(token);
  std::optional<std::string> key = url_info_json_key(source_url, entry);
  if (!key) return std::nullopt;
  std::string auth_tag = info_json_auth_tag_for({args}, jar_txt);
  std::optional<std::filesystem::path> cached = reusable_info_json(*key, auth_tag);
  if (!cached) return std::nullopt;
  std::string rewritten =
      args.substr(0, token.start()) + "--load-info-json " + in_quotes(cached->string()) + args.substr(token.end());
  return Reuse{rewritten, source_url, *key};
}

// For a YouTube run without cookies of its own: the session that the
// login-required retry may add (the caller's cookies, else the browser
// session), written to a file.
std::optional<std::string> youtube_session_file(const YtdlpRunRequest& r, const std::string& target) {
  std::optional<std::string> session = non_empty(r.cookies_txt) ? r.cookies_txt : browser_session_cookies_for(target);
  if (!non_empty(session)) return std::nullopt;
  return write_cookie_file("temp_cookies_yt_", *session);
}

// The cookies of the chosen source put in front of `args`: cookies given as
// text go through a file (when it cannot be written, the source is chosen
// again without them), a browser profile as "--cookies-from-browser".
std::string add_source_cookies(JobEngine& jobs, CookieSource source, const std::string& target, std::string args,
                               RunCommandOptions& o) {
  if (non_empty(source.cookies_txt)) {
    if (std::optional<std::string> file = write_cookie_file("temp_cookies_ext_", *source.cookies_txt)) {
      args = put_in_front("--cookies " + in_quotes(*file), args);
      o.cleanup_cookies_path = file;
      if (source.kind == "explicit") jobs.js_append_log("[Auth] Using fresh cookies from the browser extension");
    } else {
      source = select_cookie_source(target, std::nullopt, /*session=*/false, /*youtube_anonymous=*/true);
    }
  }
  if (non_empty(source.browser_spec)) {
    const std::string& spec = *source.browser_spec;
    args = put_in_front("--cookies-from-browser " + (has(spec, " ") ? in_quotes(spec) : spec), args);
    o.auth_source = kAuthSourceProfile;
    if (source.kind == "profile") jobs.js_append_log("[Auth] Using Custom Login Profile for cookies");
  }
  return args;
}

// Options every run gets unless it has them: the JavaScript runtimes (older
// yt-dlp releases stop at an option they do not know) and, without cookies,
// the YouTube player client.
std::string with_default_options(const std::string& program, std::string args) {
  if (!has(args, kYtdlpJsRuntimesOption) && ytdlp_accepts_js_runtimes(program))
    args = put_in_front(std::string(kYtdlpJsRuntimesOption) + " " + in_quotes(js_runtimes_value()), args);
  if (!has(args, "youtube:player_client") && !has(args, "--cookies"))
    args = put_in_front(kYoutubeSabrExtractorArgs[0] + " " + in_quotes(kYoutubeSabrExtractorArgs[1]), args);
  if (!has(args, "--parse-metadata")) args = put_in_front(join_command_args(generic_title_args()), args);
  return args;
}

void copy_request_options(const YtdlpRunRequest& r, RunCommandOptions& o) {
  o.signal_completion = r.signal_completion;
  o.announce_outputs = r.announce_outputs;
  o.progress_range = r.progress_range;
  o.gallery_dl_range = r.gallery_dl_range;
  o.confirmed_image_gallery = r.confirmed_image_gallery;
  o.gallery_expected_count = r.gallery_expected_count;
  o.gallery_images_only = r.gallery_images_only;
  o.gallery_convert_to_temp = r.gallery_convert_to_temp;
  o.gallery_title = r.gallery_title;
}

}  // namespace

std::string ytdlp_program() { return resolved_binary_path("yt-dlp"); }

YtdlpRunPlan plan_ytdlp_run(JobEngine& jobs, const YtdlpRunRequest& r) {
  YtdlpRunPlan plan;
  plan.program = ytdlp_program();
  RunCommandOptions& o = plan.options;
  std::string args = r.args;
  if (!r.own_options.empty()) args = put_in_front(join_command_args(r.own_options), args);

  bool is_youtube = is_youtube_url(args);
  o.auth_source = non_empty(r.cookies_txt) ? kAuthSourceExplicit : kAuthSourceNone;
  bool caller_cookies = has(args, "--cookies-from-browser") || has(args, "--cookies ");
  std::vector<RegexMatch> links = link_pattern().find_all(args);
  std::string target = links.empty() ? args : link_of(links.back());

  CookieSource source = select_cookie_source(target, r.cookies_txt, /*session=*/true, /*youtube_anonymous=*/true);
  if (source.kind == "snapshot") {
    o.auth_source = kAuthSourceBrowser;
    jobs.js_append_log("[Auth] Using the browser session synced by the extension");
  }

  if (is_youtube && !caller_cookies && !non_empty(source.cookies_txt))
    o.youtube_session_path = youtube_session_file(r, target);
  o.cleanup_cookies_path = o.youtube_session_path;
  if (!caller_cookies) args = add_source_cookies(jobs, std::move(source), target, std::move(args), o);

  if (!is_youtube && !has(args, "--load-info-json") && !has(args, "--yes-playlist")) {
    if (auto reuse = reuse_cached_metadata(args, o.cleanup_cookies_path ? r.cookies_txt : std::nullopt)) {
      args = reuse->args;
      o.info_json_fallback_url = reuse->url;
      o.info_json_fallback_key = reuse->key;
      jobs.js_append_log("[Info cache] Reusing the metadata already extracted for this video (no second extraction).");
    }
  }

  args = with_default_options(plan.program, std::move(args));
  copy_request_options(r, o);
  try {
    std::vector<std::string> cleaning = invisible_character_options(parse_args_posix(args));
    if (!cleaning.empty()) args = put_in_front(join_command_args(cleaning), args);
  } catch (const CommandParseError&) {
    ignore_error("a text that cannot be split is refused by the launcher below");
  }

  // Links after "--": nothing a link holds is read as an option. A text that
  // cannot be split goes as it is, for the launcher to refuse with its message.
  try {
    plan.text = join_command_args(with_links_after_double_dash(parse_args_posix(args)));
  } catch (const CommandParseError&) {
    plan.text = args;
  }
  return plan;
}

Json run_ytdlp(JobEngine& jobs, const YtdlpRunRequest& r) {
  try {
    if (std::optional<std::string> bad = find_unlisted_ytdlp_option(parse_args_posix(r.args))) {
      RunCommandOptions refused;
      refused.signal_completion = r.signal_completion;
      return jobs.refuse_unsafe_option(*bad, refused);
    }
  } catch (const CommandParseError&) {
    ignore_error("refused by the launcher below, with its own message");
  }
  YtdlpRunPlan plan = plan_ytdlp_run(jobs, r);
  return jobs.run_command(plan.program, plan.text, plan.options);
}

}  // namespace vesk::jobs

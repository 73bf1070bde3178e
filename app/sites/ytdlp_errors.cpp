/*
 * Sorts the output of failed tool runs into causes by searching it for known phrases, and picks
 * one message to show. Most tests lower-case their text first, so the phrases are written in lower
 * case. Blocks take precedence: the access and stale-metadata tests both ask ytdlp_block_reason
 * first and answer false when it finds one.
 */
#include "app/sites/ytdlp_errors.h"

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

const Regex& bot_check_re() {
  // Up to three non-word characters cover "you're" with a plain apostrophe as well as a
  // typographic one, which takes three bytes in UTF-8.
  static const Regex re(R"(confirm (?:that )?you(?:\W{0,3}re| are) not a bot)", Regex::kIgnoreCase);
  return re;
}

const Regex& rate_limit_re() {
  static const Regex re("http error 429|too many requests", Regex::kIgnoreCase);
  return re;
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

}  // namespace

bool is_cookie_failure_text(std::string_view text) {
  std::string low = to_lower_ascii(text);
  auto has = [&](std::string_view piece) { return contains(low, piece); };
  // Words as common as "could not copy" count only together with a second one that points to
  // cookies.
  bool unreadable_store = (has("could not copy") && has("cookie")) || has("cookies database") ||
                          has("cookie database") || has("containers.json") || has("no such table: cookies") ||
                          has("failed to load cookies") || (has("yt_dlp") && has("cookies.py"));
  bool refused = has("cookies are no longer valid") || has("rotated in the browser");
  bool challenge = has("signature solving failed") || has("n challenge solving failed");
  return unreadable_store || refused || challenge;
}

std::optional<std::string> ytdlp_block_reason(std::string_view text) {
  for (const std::string& raw : split_lines_unicode(text)) {
    std::string line = to_lower_ascii(trim_unicode(raw));
    if (!starts_with(line, "error:") && !starts_with(line, "warning:")) continue;
    // Tested before the rate limit, so a line that matches both is reported as a bot check.
    if (bot_check_re().contains(line)) return "bot_check";
    if (rate_limit_re().contains(line)) return "rate_limited";
  }
  return std::nullopt;
}

bool is_ytdlp_access_error_line(std::string_view line) {
  // clang-format off
  static constexpr std::string_view keywords[] = {
      "sign in",       "confirm your age", "restricted", "private video", "members-only",
      "available to this channel's members", "requires authentication", "log in", "login",
  };
  // clang-format on
  std::string low = to_lower_ascii(trim_unicode(line));
  if (!starts_with(low, "error:")) return false;
  // The bot check's "Sign in to confirm you're not a bot" also holds the keyword "sign in", so
  // blocks have to be ruled out before the keywords.
  if (ytdlp_block_reason(low)) return false;
  for (std::string_view keyword : keywords) {
    if (contains(low, keyword)) return true;
  }
  return false;
}

bool is_login_wall_text(std::string_view text) {
  if (text.empty()) return false;
  std::string low = to_lower_ascii(text);
  return contains(low, "redirect to login") || contains(low, "login page") || contains(low, "abortextraction");
}

bool is_session_rejected_text(std::string_view text) {
  if (text.empty()) return false;
  return is_login_wall_text(text) || contains(to_lower_ascii(text), "401 unauthorized");
}

bool is_stale_info_json_error(std::string_view line) {
  static const Regex stale(
      "http error (?:403|404|410)|unable to download video data|requested format is not available|"
      "no video formats found|fragment");
  std::string low = to_lower_ascii(line);
  // A line with no "ERROR:" prefix still counts when it names an HTTP error, as a warning or a
  // retry notice may.
  if (!starts_with(low, "error:") && !contains(low, "http error")) return false;
  // "ERROR: fragment 3: HTTP Error 429" would match "fragment" below, yet it is a rate limit and
  // not an expired link.
  if (ytdlp_block_reason(line)) return false;
  return stale.contains(low);
}

std::string extract_ytdlp_error(std::string_view stderr_text, std::string_view stdout_text) {
  static const Regex error_line("^ERROR:" + std::string(kRegexSpace) + "*(.+)$",
                                Regex::kMultiline | Regex::kIgnoreCase);
  static const Regex extractor_tag(R"(^\[[\w.]+\])" + std::string(kRegexSpace) + R"(*(?:[\w-]+:)" +
                                   std::string(kRegexSpace) + "*)?");
  // The two outputs are never joined: standard output is read only when standard error is empty.
  std::string_view taken = !stderr_text.empty() ? stderr_text : stdout_text;
  std::string trimmed = trim_unicode(taken);
  if (trimmed.empty()) return std::string(kYtdlpNoOutputMessage);
  auto matches = error_line.find_all(taken);
  if (!matches.empty()) {
    // The last error wins. "[youtube] abc: Private video" loses the tag and the id and becomes
    // "Private video".
    std::string message = extractor_tag.replace(trim_unicode(matches.back().view(1)), "", 1);
    return utf8_prefix(message, kYtdlpErrorMaxChars);
  }
  auto lines = split_lines_unicode(trimmed);
  // `trimmed` is not empty here, so there is a last line to take.
  return utf8_prefix(trim_unicode(lines.back()), kYtdlpErrorMaxChars);
}

}  // namespace vesk

/*
 * Derives the two texts that decide whether a cached extraction fits a command: a file key from
 * the link and an auth tag from the cookie arguments. info_json_key_for_url tries the YouTube id
 * first, then url_info_json_key, which tries the X form and falls back to a hash of the link.
 * info_json_auth_tag_for tries the jar's account, then the plain tag, then the browser spec;
 * whatever stays ambiguous becomes "other", which the reuse check refuses.
 */
#include "app/sites/info_json_keys.h"

#include <cmath>

#include "app/core/folders.h"
#include "app/core/regex.h"
#include "app/core/sha256.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/cookie_jar.h"
#include "app/sites/link_rules.h"

namespace vesk {

namespace {

size_t count_occurrences(std::string_view text, std::string_view piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

// The entry number of `entry`, 0 for none. Throws for a value that is no whole number.
long long entry_number(const Json& entry) {
  if (entry.is_null()) return 0;
  if (entry.is_number_integer()) return entry.get<long long>();
  if (entry.is_number_float()) {
    double d = entry.get<double>();
    // The bound stays below the largest long long (about 9.22e18), so the cast is defined.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
  }
  if (entry.is_string()) {
    std::string text = trim_unicode(entry.get_ref<const std::string&>());
    if (text.empty()) return 0;
    // Eighteen digits fit a long long, so std::stoll cannot overflow here.
    static const Regex whole("[+-]?[0-9]{1,18}");
    if (whole.full_match(text)) return std::stoll(text);
  }
  throw std::invalid_argument("invalid entry number: " + entry.dump());
}

}  // namespace

std::filesystem::path info_json_dir() { return app_folders().documents_dir / "cache" / "info_json"; }

bool is_safe_info_json_key(std::string_view key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

std::optional<std::string> x_info_json_key(std::string_view url) {
  static const Regex status(
      R"(https?://(?:(?:www|mobile)\.)?(?:x\.com|twitter\.com)/[^/?#]+/status/(\d+)(?:/video/(\d+))?/?(?:[?#].*)?)",
      Regex::kIgnoreCase);
  std::string text = trim_unicode(url);
  auto m = status.full_match(text);
  if (!m) return std::nullopt;
  std::string key = "x-" + m->str(1);
  if (m->matched(2)) key += "-v" + m->str(2);
  return key;
}

std::optional<std::string> url_info_json_key(std::string_view url, const Json& entry) {
  std::string text = trim_unicode(url);
  // YouTube links get no key here, because their entries are filed under the video id.
  if (text.empty() || youtube_video_id(text)) return std::nullopt;
  std::optional<std::string> key = x_info_json_key(text);
  // The fragment is left out of the hash, so links that differ only after "#" share a key; the
  // query still counts.
  if (!key) key = "u-" + sha256_hex(std::string_view(text).substr(0, text.find('#'))).substr(0, 24);
  long long n = entry_number(entry);
  // Entry 3 adds "-e3", while entry 0 and no entry share the link's plain key.
  if (n != 0) *key += "-e" + std::to_string(n);
  return key;
}

std::optional<std::string> info_json_key_for_url(std::string_view url) {
  if (auto id = youtube_video_id(url)) return id;
  return url_info_json_key(url);
}

std::string info_json_auth_tag(const std::vector<std::string>& cmd_args) {
  std::string low = to_lower_ascii(join_args(cmd_args));
  if (!contains(low, "--cookies")) return "anon";
  // "--cookies-from-browser" itself contains "--cookies", so a count of one means that no separate
  // cookie file or second browser option is present.
  if (contains(low, "--cookies-from-browser") && contains(low, "authprofile") &&
      count_occurrences(low, "--cookies") == 1) {
    return "authprofile";
  }
  return "other";
}

std::string info_json_auth_tag_for(const std::vector<std::string>& cmd_args,
                                   const std::optional<std::string>& jar_txt) {
  std::string joined = join_args(cmd_args);
  std::string low = to_lower_ascii(joined);
  if (jar_txt && !jar_txt->empty() && !contains(low, "--cookies-from-browser") &&
      count_occurrences(low, "--cookies") == 1) {
    auto fingerprint = jar_account_fingerprint(*jar_txt);
    // A jar without an account fingerprint cannot be told from another account's, so its tag is
    // "other".
    return fingerprint ? "jar:" + *fingerprint : "other";
  }
  std::string plain = info_json_auth_tag(cmd_args);
  if (plain == "anon" || plain == "authprofile") return plain;
  if (count_occurrences(low, "--cookies") != 1) return "other";

  std::optional<std::string> spec;
  bool separate = false;
  for (size_t i = 0; i < cmd_args.size(); ++i) {
    // With separate arguments the spec is the next element; if the option comes last there is none
    // and the tag is "other".
    if (cmd_args[i] != "--cookies-from-browser") continue;
    separate = true;
    if (i + 1 < cmd_args.size()) spec = cmd_args[i + 1];
    break;
  }
  if (!separate) {
    // Handles a whole command held in one element. It searches the text before lower-casing, so
    // the spec keeps its case in the hash, and a quoted "firefox:My Profile" is taken whole
    // without its quotes.
    static const Regex in_text("--cookies-from-browser" + std::string(kRegexSpace) + "+(?:\"([^\"]+)\"|(" +
                                   std::string(kRegexNonSpace) + "+))",
                               Regex::kIgnoreCase);
    if (auto m = in_text.search(joined)) spec = m->matched(1) ? m->str(1) : m->str(2);
  }
  if (!spec || spec->empty()) return "other";
  return "browser:" + sha256_hex(*spec).substr(0, 16);
}

}  // namespace vesk

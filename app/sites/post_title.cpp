/*
 * Cleans a post's text in a fixed order: counters at the start, the account's name at either end,
 * links and hashtags, emoji and invisible characters, then blanks and edge punctuation. What
 * remains is shortened if needed, and only an empty result reaches the fallbacks built from
 * account, date and platform. Lengths and cut positions are counted in code points, not bytes, so
 * a character is not split.
 */
#include "app/sites/post_title.h"

#include <cmath>
#include <ctime>

#include "app/core/invisible_characters.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

const char* const kCounterWords =
    "(?:views?|reactions?|likes?|comments?|shares?|plays?|vues?|réactions?|j[’']aime|commentaires?|"
    "partages?|lectures?|visualizaciones|reproducciones|reacciones|me gusta|comentarios|compartidos|"
    "visualizações|reações|curtidas|comentários|compartilhamentos|aufrufe|reaktionen|kommentare|"
    "mal geteilt|visualizzazioni|reazioni|mi piace|commenti|condivisioni)";

// Removes every code point of `chars` from both ends of `text`.
std::string strip_code_points(std::string_view text, std::u32string_view chars, bool leading) {
  auto in_set = [&](char32_t cp) { return chars.find(cp) != std::u32string_view::npos; };
  size_t begin = 0, end = text.size();
  while (leading && begin < end) {
    char32_t cp;
    size_t len = decode_utf8(text, begin, cp);
    if (!len || !in_set(cp)) break;
    begin += len;
  }
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte: for the three-byte "…" start
    // moves from end - 1 to end - 3. A decoded length that differs from this span means malformed
    // text, and trimming stops there.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    if (decode_utf8(text, start, cp) != end - start || !in_set(cp)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Index (in code points) of the last blank among the first `count` code points, or -1.
long last_blank_before(std::string_view text, size_t count) {
  long last = -1;
  size_t i = 0;
  // Counts code points because the result is passed to utf8_prefix as a length; an undecodable
  // byte counts as one, so the loop still advances.
  for (size_t n = 0; n < count && i < text.size(); ++n) {
    if (text[i] == ' ') last = static_cast<long>(n);
    char32_t cp;
    size_t len = decode_utf8(text, i, cp);
    i += len ? len : 1;
  }
  return last;
}

// Gives the local date and time, or nothing when the value is no usable number. The rounding comes
// before the floor, so 1.9999996 becomes second 2 while 1.9999994 stays in second 1.
std::optional<std::string> local_date(const Json& timestamp) {
  if (!timestamp.is_number()) return std::nullopt;
  double seconds = timestamp.get<double>();
  if (timestamp.is_number_integer()) seconds = static_cast<double>(timestamp.get<long long>());
  if (!std::isfinite(seconds)) return std::nullopt;
  // Rounded to microseconds first, as a calendar with microsecond precision would.
  double whole = std::floor(std::nearbyint(seconds * 1e6) / 1e6);
  // Bounds the value before the cast, since converting a double that is out of range for time_t is
  // undefined.
  if (whole < -1e14 || whole > 1e14) return std::nullopt;
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  int year = tm.tm_year + 1900;
  if (year < 1 || year > 9999) return std::nullopt;
  char buffer[32];
  // Hyphens replace the colons of the time, which Windows does not allow in file names.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H-%M-%S", &tm);
  return std::string(buffer);
}

std::optional<std::string> upload_day(const Json& upload_date) {
  if (!upload_date.is_string()) return std::nullopt;
  const std::string& d = upload_date.get_ref<const std::string&>();
  if (d.size() != 8) return std::nullopt;
  for (char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

// The patterns of the cleaning steps, compiled once.
struct TitlePatterns {
  // These three must stay declared above the patterns: members are initialised in declaration
  // order, and the patterns are built from them.
  std::string space{kRegexSpace}, chars{kRegexSpaceChars}, non_space{kRegexNonSpace};
  // Matches one or more groups of number, optional unit and counter word, closed by a bar. "1.2K
  // views · 35 reactions | My trip" becomes "My trip"; "3 comments on this" has no bar and stays
  // whole.
  Regex counter_header{"^" + space + "*(?:\\d[\\d.," + chars + "\\x{a0}\\x{202f}]*(?:K|M|B|Md|Mio|Mrd|mil|mill)?\\.?" +
                           space + "*" + kCounterWords + space + "*[\\x{b7}\\x{2022},]?" + space + "*)+\\|" + space +
                           "*",
                       Regex::kIgnoreCase};
  Regex markdown_link{"\\[([^\\[\\]]+)\\]\\([^()" + chars + "]+\\)"};
  Regex web_link{"\\bhttps?://" + non_space + "+", Regex::kIgnoreCase};
  // The X service's link shortener and its picture links, old and new domain.
  Regex short_link{"\\b(?:t\\.co|pic\\.twitter\\.com|pic\\.x\\.com)/" + non_space + "+", Regex::kIgnoreCase};
  Regex hashtag{"#\\w+"};
  Regex emoji{"[\\x{1F300}-\\x{1FAFF}\\x{2600}-\\x{27BF}\\x{1F1E6}-\\x{1F1FF}\\x{1F900}-\\x{1F9FF}]"};
  Regex invisible{"[\\x{200B}-\\x{200F}\\x{2060}\\x{FE0E}\\x{FE0F}\\x{20E3}]"};
  Regex spaces{space + "+"};
};

const TitlePatterns& patterns() {
  static const TitlePatterns compiled;
  return compiled;
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& platform_fallback_titles() {
  static const std::map<std::string, std::string, std::less<>> titles = {
      {"youtube", "YouTube video"},         {"tiktok", "TikTok video"},
      {"instagram", "Instagram video"},     {"twitter", "X video"},
      {"twitch", "Twitch video"},           {"vimeo", "Vimeo video"},
      {"soundcloud", "SoundCloud track"},   {"facebook", "Facebook video"},
      {"dailymotion", "Dailymotion video"}, {"reddit", "Reddit video"},
  };
  return titles;
}

std::optional<std::string> clean_post_title(const std::optional<std::string>& title,
                                            const std::optional<std::string>& uploader, const Json& timestamp,
                                            const Json& upload_date, int max_len, bool fallback,
                                            const std::optional<std::string>& platform) {
  if (!title) return std::nullopt;
  const TitlePatterns& p = patterns();
  const std::string account = uploader.value_or("");
  std::string text = p.counter_header.replace(*title, "", 1);
  if (!account.empty()) {
    // The suffix goes first, then at most one prefix: with the account "Ann", "Ann - Trip | Ann"
    // becomes "Trip".
    const std::string suffix = " | " + account;
    if (ends_with(text, suffix)) text.resize(text.size() - suffix.size());
    for (const char* separator : {" - ", ": "}) {
      const std::string prefix = account + separator;
      if (starts_with(text, prefix)) {
        text.erase(0, prefix.size());
        break;
      }
    }
  }
  // Must run before web_link, whose match runs to the next blank and would take the closing
  // parenthesis along, leaving the brackets behind.
  text = p.markdown_link.replace(text, "$1");
  // Links and hashtags become a blank so that the words around them do not join; the blanks left
  // over are collapsed further down.
  text = p.web_link.replace(text, " ");
  text = p.short_link.replace(text, " ");
  text = p.hashtag.replace(text, " ");
  text = p.emoji.replace(text, "");
  text = without_invisible_format_characters(p.invisible.replace(text, ""));
  text = strip_code_points(p.spaces.replace(text, " "), U" .,-\u2026", true);

  const size_t limit = static_cast<size_t>(std::max(max_len, 0));
  if (utf8_length(text) > limit) {
    std::string cut = utf8_prefix(text, limit);
    long blank = last_blank_before(cut, limit);
    // Cuts at the last blank unless it lies in the first third, where too much would be lost. With
    // limit 10, "alpha beta gamma" is cut to "alpha beta", its blank at 5 exceeds 10 / 3 = 3, and
    // the result is "alpha…". Comparing as signed long keeps the -1 for "no blank" below the
    // threshold.
    if (blank > static_cast<long>(limit / 3)) cut = utf8_prefix(cut, static_cast<size_t>(blank));
    text = strip_code_points(cut, U" .,-", false) + "\u2026";
  }
  if (!text.empty()) return text;
  if (!fallback) return std::string();

  // The timestamp is preferred because it carries a time of day; the upload date gives only the
  // day.
  std::optional<std::string> date = local_date(timestamp);
  if (!date) date = upload_day(upload_date);
  if (!account.empty() && date) return account + " - " + *date;
  if (!account.empty()) return account;
  auto fixed = platform_fallback_titles().find(platform.value_or(""));
  return fixed == platform_fallback_titles().end() ? "video" : fixed->second;
}

}  // namespace vesk

/*
 * Turns the text of a Netscape cookie file into tuples of domain, path, name and value, and hashes
 * chosen tuples into a fingerprint. The three public fingerprints share one routine and differ in
 * the filter they pass: all cookies, the login cookies of one service, or those of the whole
 * table. A filter that keeps no tuple gives no fingerprint rather than the digest of an empty
 * text.
 */
#include "app/sites/cookie_jar.h"

#include <algorithm>
#include <functional>
#include <set>

#include "app/core/sha256.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

// Digest of the sorted tuples that `keep` selects; nothing when none is kept.
std::optional<std::string> fingerprint_of(std::string_view cookies_txt,
                                          const std::function<bool(const CookieTuple&)>& keep) {
  std::vector<CookieTuple> kept;
  for (auto& tuple : parse_netscape_cookies(cookies_txt)) {
    if (keep(tuple)) kept.push_back(std::move(tuple));
  }
  if (kept.empty()) return std::nullopt;
  // Byte order of UTF-8 equals code point order.
  std::sort(kept.begin(), kept.end());
  // The tuples are sorted by now, so their order in the file does not change the digest. Control
  // characters separate fields and tuples, so that "ab" next to "c" does not read like "a" next to
  // "bc". Changing this layout changes each fingerprint.
  std::string canonical;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) canonical += '\x1e';
    const CookieTuple& t = kept[i];
    canonical += t.domain + '\x1f' + t.path + '\x1f' + t.name + '\x1f' + t.value;
  }
  return sha256_hex(canonical);
}

const std::set<std::string>& all_login_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    for (const auto& [service, list] : session_login_cookies()) out.insert(list.begin(), list.end());
    return out;
  }();
  return names;
}

}  // namespace

const std::map<std::string, std::vector<std::string>>& session_login_cookies() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"instagram", {"sessionid"}},
      {"twitter", {"auth_token"}},
      {"tiktok", {"sessionid", "sessionid_ss", "sid_tt"}},
      {"facebook", {"c_user", "xs"}},
      {"reddit", {"reddit_session"}},
      {"vimeo", {"vimeo"}},
      {"twitch", {"auth-token"}},
      {"patreon", {"session_id"}},
      {"bilibili", {"SESSDATA"}},
      {"dailymotion", {"access_token"}},
      {"soundcloud", {"oauth_token"}},
  };
  return table;
}

std::vector<CookieTuple> parse_netscape_cookies(std::string_view cookies_txt) {
  std::vector<CookieTuple> out;
  static constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";
  for (const std::string& full_line : split_lines_unicode(cookies_txt)) {
    std::string_view line = full_line;
    // Must come before the comment test below, which would otherwise drop these cookies for their
    // leading '#'.
    if (line.starts_with(kHttpOnlyPrefix)) line.remove_prefix(kHttpOnlyPrefix.size());
    // The trimmed copy serves only this test; the fields are cut from the untrimmed line, where a
    // leading tab still counts as an empty first field.
    std::string head = trim_unicode_start(line);
    if (head.empty() || head[0] == '#') continue;
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    // Stops at seven fields, so text after a further tab is ignored, and a line with fewer is
    // skipped below.
    while (fields.size() < 7) {
      size_t tab = rest.find('\t');
      fields.push_back(rest.substr(0, tab));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    if (fields.size() < 7) continue;
    // Fields 1, 3 and 4 are left out. Field 4 is the expiry time, so a cookie renewed with the
    // same value keeps its fingerprint.
    out.push_back(
        {to_lower_full_unicode(fields[0]), std::string(fields[2]), std::string(fields[5]), std::string(fields[6])});
  }
  return out;
}

std::optional<std::string> session_fingerprint(std::string_view cookies_txt) {
  return fingerprint_of(cookies_txt, [](const CookieTuple&) { return true; });
}

// An unknown service and a jar without that service's login cookies both give nothing. Names alone
// are compared, not domains.
std::optional<std::string> login_fingerprint(std::string_view service, std::string_view cookies_txt) {
  const auto& table = session_login_cookies();
  auto row = table.find(to_lower_full_unicode(service));
  if (row == table.end()) return std::nullopt;
  const auto& names = row->second;
  return fingerprint_of(
      cookies_txt, [&](const CookieTuple& t) { return std::find(names.begin(), names.end(), t.name) != names.end(); });
}

// A jar holding "sessionid" and "theme" is hashed on "sessionid" alone, so a new "theme" value
// changes nothing; a jar with just "theme" is hashed whole.
std::optional<std::string> jar_account_fingerprint(std::string_view cookies_txt) {
  const auto& names = all_login_names();
  auto login = fingerprint_of(cookies_txt, [&](const CookieTuple& t) { return names.count(t.name) > 0; });
  return login ? login : session_fingerprint(cookies_txt);
}

}  // namespace vesk

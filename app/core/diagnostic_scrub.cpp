#include "app/core/diagnostic_scrub.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <vector>

#include "app/core/regex.h"
#include "app/core/secret_mask.h"

namespace vesk {
namespace {

// Beside the credential options of the masking: the cookie file's name.
constexpr std::string_view kCookieFileOption = "--cookies";

const Regex& secret_key_pattern() {
  static const Regex re("cookie|token|passw|secret|credential|session|auth|api.?key", Regex::kIgnoreCase);
  return re;
}

struct Rule {
  Regex pattern;
  const char* replacement;
};

const std::vector<Rule>& secret_rules() {
  static const auto* rules = new std::vector<Rule>([] {
    std::vector<Rule> r;
    r.push_back({Regex(R"(((?:Set-)?Cookie|Authorization)(\s*[:=]\s*)[^\r\n"']*)", Regex::kIgnoreCase), "$1$2***"});
    r.push_back({Regex(R"((Bearer\s+)[\w.~+/=-]+)", Regex::kIgnoreCase), "$1***"});
    r.push_back({Regex(R"(([?&#][\w.-]*(?:token|key|sig|auth|session|passw|secret|credential)[\w.-]*=)[^&\s"'#]+)",
                       Regex::kIgnoreCase),
                 "$1***"});
    r.push_back({Regex(R"(\b((?:sessionid|csrftoken|ds_user_id|auth_token|ct0|access_token|refresh_token|sid|ssid|)"
                       R"(sapisid|__Secure-[\w-]+)\s*[=:]\s*)["']?[^\s;,&"']+)",
                       Regex::kIgnoreCase),
                 "$1***"});
    // (Members of JSON texts and script maps whose key names a secret are
    // masked by mask_secrets already.)
    // A token as a path segment of a link: after a segment that says so, or
    // a mix of letters and digits longer than any video id (11 characters).
    r.push_back(
        {Regex(
             R"((https?://[^\s/"'<>]+(?:/[^\s/"'<>?#]+)*?/(?:dl|download|downloads|token|tokens|auth|key|keys|secret|signed|private|access|share)/)[^\s/"'<>?#]{6,})",
             Regex::kIgnoreCase),
         "$1***"});
    r.push_back(
        {Regex(
             R"((https?://[^\s/"'<>]+(?:/[^\s/"'<>?#]+)*?/)(?=[A-Za-z0-9_-]*[0-9])(?=[A-Za-z0-9_-]*[A-Za-z])[A-Za-z0-9_-]{12,}(?=[/?#\s"'<>]|$))"),
         "$1***"});
    // A Netscape cookie-file line: domain, flag, path, secure, expiry, name, value.
    r.push_back({Regex(R"((?m)^([^\t\n]*\t(?:TRUE|FALSE)\t[^\t\n]*\t(?:TRUE|FALSE)\t-?\d+\t[^\t\n]*\t)[^\r\n]*)",
                       Regex::kIgnoreCase),
                 "$1***"});
    return r;
  }());
  return *rules;
}

// The query string of a link to a site the user may be signed in to can
// carry a personal token under any name.
std::string mask_signed_in_queries(const std::string& text, const SignedInLinkTest& signed_in) {
  if (!signed_in) return text;
  static const Regex link(R"(https?://[^\s"'<>?#]+(\?[^\s"'<>#]*))", Regex::kIgnoreCase);
  return link.replace(text, [&](const RegexMatch& m) {
    std::string whole = m.str();
    std::string_view query = m.view(1);
    if (query.size() <= 1 || !signed_in(whole)) return whole;
    return whole.substr(0, whole.size() - query.size()) + "?***";
  });
}

// The home folder as a link carries it ("%2Fhome%2Falice").
std::string percent_encoded(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

// The home folder as a JSON text may carry it ("\/home\/alice").
std::string json_escaped_slashes(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '/' ? std::string("\\/") : std::string(1, c);
  return out;
}

std::string replace_literal_ignoring_case(const std::string& text, const std::string& literal,
                                          const std::string& mark) {
  Regex re(regex_escape(literal), Regex::kIgnoreCase);
  return re.replace(text, [&](const RegexMatch&) { return mark; });
}

}  // namespace

bool is_diag_secret_key(std::string_view key) { return secret_key_pattern().contains(key); }

std::string scrub_diagnostic_text(std::string_view input, std::string_view home_in, const SignedInLinkTest& signed_in) {
  std::string text = mask_secrets(input);
  auto mask_flag = [&text](std::string_view flag) {
    Regex re(regex_escape(flag) + R"((\s+|=)("[^"]*"|'[^']*'|\S+))");
    text = re.replace(text, [&](const RegexMatch& m) { return std::string(flag) + m.str(1) + "***"; });
  };
  for (std::string_view flag : credential_long_options()) mask_flag(flag);
  mask_flag(kCookieFileOption);
  for (const Rule& rule : secret_rules()) text = rule.pattern.replace(text, rule.replacement);
  text = mask_signed_in_queries(text, signed_in);

  std::string home(home_in);
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  if (!home.empty()) {
    std::string slashes = home, doubled;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    for (char c : home) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    std::set<std::string> unique{home, slashes, doubled, percent_encoded(slashes), json_escaped_slashes(slashes)};
    std::vector<std::string> variants(unique.begin(), unique.end());
    std::stable_sort(variants.begin(), variants.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string mark = home.starts_with('/') ? "~" : "%USERPROFILE%";
    for (const std::string& v : variants) text = replace_literal_ignoring_case(text, v, mark);
  }
  static const Regex users_dir(R"([A-Za-z]:(?:\\\\|\\|/)+Users(?:\\\\|\\|/)+(?!Public\b|Default\b)[^\\/\s"':;*?<>|]+)",
                               Regex::kIgnoreCase);
  text = users_dir.replace(text, [](const RegexMatch&) { return std::string("%USERPROFILE%"); });

  std::string user = home.substr(home.find_last_of('/') == std::string::npos ? 0 : home.find_last_of('/') + 1);
  if (user.size() >= 3) {
    Regex re("(?<![\\w%])" + regex_escape(user) + "(?![\\w%])", Regex::kIgnoreCase);
    text = re.replace(text, [](const RegexMatch&) { return std::string("%USERNAME%"); });
  }
  return text;
}

}  // namespace vesk

/*
 * Splits links into parts and reads hosts and form parameters from them. Text goes through
 * split_url first, which cuts scheme, authority, fragment and query off the front or back until
 * the path is left; url_hostname then works on the authority alone. link_host chains the two for
 * loosely typed links. Escapes stay as written in the parts, and parse_query decodes them only
 * after the pairs are separated.
 */
#include "app/sites/url_split.h"

#include <arpa/inet.h>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// A bracketed host: an IPv6 address with an optional "%zone", or "v<hex>.<text>".
bool valid_bracketed_host(std::string_view host) {
  if (!host.empty() && host[0] == 'v') {
    static const Regex future(R"(v[a-fA-F0-9]+\..+)");
    return future.full_match(host).has_value();
  }
  size_t percent = host.find('%');
  // inet_pton knows no zones, so only the text before "%" goes to it: "fe80::1%eth0" is checked as
  // "fe80::1".
  std::string address(host.substr(0, percent));
  if (percent != std::string_view::npos) {
    std::string_view zone = host.substr(percent + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
  }
  in6_addr parsed{};
  // c_str() would end at an embedded NUL and let the text behind it pass unchecked, hence the
  // search first.
  return address.find('\0') == std::string::npos && inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view input) {
  size_t lead = 0;
  while (lead < input.size() && static_cast<unsigned char>(input[lead]) <= 0x20) ++lead;
  std::string url;
  for (char c : input.substr(lead)) {
    if (c != '\t' && c != '\r' && c != '\n') url += c;
  }
  UrlParts parts;
  std::string_view rest = url;
  size_t colon = rest.find(':');
  // A colon after other text is no scheme: "1a:b" stays whole as the path. Without "//",
  // "localhost:80" does read as scheme "localhost" and path "80".
  if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(rest[0])) {
    std::string_view scheme = rest.substr(0, colon);
    bool valid = true;
    for (char c : scheme) valid = valid && is_scheme_char(c);
    if (valid) {
      parts.scheme = to_lower_ascii(scheme);
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    // The search starts at 2 to pass over the two slashes that open the authority.
    size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string_view::npos) end = rest.size();
    parts.netloc = std::string(rest.substr(2, end - 2));
    rest.remove_prefix(end);
    bool open = parts.netloc.find('[') != std::string::npos;
    bool close = parts.netloc.find(']') != std::string::npos;
    if (open != close) return std::nullopt;
    if (open) {
      std::string_view after_open = std::string_view(parts.netloc).substr(parts.netloc.find('[') + 1);
      if (!valid_bracketed_host(after_open.substr(0, after_open.find(']')))) return std::nullopt;
    }
  }
  // The fragment must go before the query: in "a#b?c" the "?" belongs to the fragment "b?c", and
  // there is no query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

std::optional<std::string> url_hostname(const UrlParts& parts) {
  std::string_view info = parts.netloc;
  size_t at = info.rfind('@');
  if (at != std::string_view::npos) info.remove_prefix(at + 1);
  std::string_view host;
  size_t open = info.find('[');
  if (open != std::string_view::npos) {
    std::string_view bracketed = info.substr(open + 1);
    host = bracketed.substr(0, bracketed.find(']'));
  } else {
    host = info.substr(0, info.find(':'));
  }
  if (host.empty()) return std::nullopt;
  size_t percent = host.find('%');
  // Only the part before the "%" is lower-cased, since zone names are case-sensitive.
  if (percent == std::string_view::npos) return to_lower_full_unicode(host);
  return to_lower_full_unicode(host.substr(0, percent)) + std::string(host.substr(percent));
}

std::optional<std::string> link_host(std::string_view url) {
  std::string text = trim_unicode(url);
  if (text.empty()) return std::nullopt;
  // Without the prefix, "example.com:80" would be split as scheme "example.com" and have no host.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parts = split_url(text);
  if (!parts) return std::nullopt;
  return url_hostname(*parts);
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present; "%41" becomes 4 * 16 + 1 = 65, "A", while "%4" or "%zz" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Checked only once all bytes are joined, because one character can span several escapes, as
  // "%C3%A9" does.
  return utf8_with_replacement(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto plus_to_blank = [](std::string_view s) {
    std::string t(s);
    for (char& c : t) {
      if (c == '+') c = ' ';
    }
    return t;
  };
  size_t at = 0;
  // The last field sets `at` to size + 1, which ends the loop; an empty query makes one pass and
  // adds nothing.
  while (at <= query.size()) {
    size_t amp = query.find('&', at);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view field = query.substr(at, amp - at);
    at = amp + 1;
    size_t eq = field.find('=');
    if (field.empty() || eq == std::string_view::npos || eq + 1 == field.size()) continue;
    // "+" is replaced before decoding so that an escaped plus survives: "a+b=1%2B2" gives "a b"
    // and "1+2".
    out.emplace_back(percent_decode(plus_to_blank(field.substr(0, eq))),
                     percent_decode(plus_to_blank(field.substr(eq + 1))));
  }
  return out;
}

}  // namespace vesk

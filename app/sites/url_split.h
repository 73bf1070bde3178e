#pragma once
// Splitting a link into its parts the way the standard URL splitters of
// scripting runtimes do, without any normalisation: no IDNA, no
// percent-decoding, no path clean-up. Links here come from users and web
// pages, so every input is accepted and a malformed authority is reported
// rather than guessed at.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

struct UrlParts {
  std::string scheme;  // lower-cased; empty when the text has none
  std::string netloc;  // the authority: user information, host and port
  std::string path;
  std::string query;
  std::string fragment;
};

// Leading control characters and blanks are dropped and tab, CR and LF are
// removed anywhere. Nothing when the authority has an unbalanced "[" or "]"
// or a bracketed part that is no IPv6 literal (with an optional zone) or
// IPvFuture literal.
std::optional<UrlParts> split_url(std::string_view url);

// The host of an authority: user information (up to the last "@"), port and
// brackets removed, lower-cased (an IPv6 zone keeps its case). Nothing when
// the host is empty.
std::optional<std::string> url_hostname(const UrlParts& parts);

// The host of a link for the site tables: the text trimmed, "http://" put in
// front when it holds no "://". Nothing for an empty text, a malformed
// authority or an empty host.
std::optional<std::string> link_host(std::string_view url);

// Percent escapes decoded as UTF-8 (each undecodable byte becomes U+FFFD).
std::string percent_decode(std::string_view text);

// Form parameters of a query in order: "&"-separated "name=value" pairs,
// "+" read as a blank, pairs without "=" or with an empty value dropped.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

}  // namespace vesk

/*
 * Answers questions about a link from its text alone. Platform and service lookups extract the
 * host and run it through one matcher over two separate tables, while the YouTube checks search
 * the raw text with a pattern and so also find a link inside other text. Tables and patterns are
 * built on first use and kept, so returned references stay valid.
 */
#include "app/sites/link_rules.h"

#include <algorithm>

#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/sites/url_split.h"

namespace vesk {

namespace {

// Returns the id of the first row that fits. For "m.youtube.com" against "youtube.com" the
// character at 13 - 11 - 1 = 1 is a dot, so it matches; "notyoutube.com" has a "t" at index 2 and
// fails. The size test comes first because the unsigned subtraction would otherwise wrap.
std::optional<std::string> match_host(const HostTable& table, const std::string& host) {
  for (const auto& [id, domains] : table) {
    for (const auto& domain : domains) {
      if (host == domain ||
          (host.size() > domain.size() && ends_with(host, domain) && host[host.size() - domain.size() - 1] == '.')) {
        return id;
      }
    }
  }
  return std::nullopt;
}

// Domains are written out inside the two YouTube patterns; keep them in step
// with the tables.
const char* const kYoutubeLinkPattern = R"(https?://(?:[\w-]+\.)?(?:youtube\.com|youtu\.be)/)";

}  // namespace

const HostTable& platform_hosts() {
  static const HostTable table = {
      {"youtube", {"youtube.com", "youtu.be"}},
      {"tiktok", {"tiktok.com"}},
      {"instagram", {"instagram.com"}},
      {"twitter", {"twitter.com", "x.com"}},
      {"twitch", {"twitch.tv"}},
      {"vimeo", {"vimeo.com"}},
      {"soundcloud", {"soundcloud.com"}},
      {"facebook", {"facebook.com"}},
      {"dailymotion", {"dailymotion.com", "dai.ly"}},
      {"reddit", {"reddit.com", "redd.it"}},
  };
  return table;
}

const HostTable& service_hosts() {
  static const HostTable table = {
      {"youtube", {"youtube.com", "youtu.be"}},
      {"instagram", {"instagram.com"}},
      {"twitter", {"twitter.com", "x.com"}},
      {"tiktok", {"tiktok.com"}},
      {"facebook", {"facebook.com"}},
      {"reddit", {"reddit.com", "redd.it"}},
      {"vimeo", {"vimeo.com"}},
      {"twitch", {"twitch.tv"}},
      {"patreon", {"patreon.com"}},
      {"bilibili", {"bilibili.com", "b23.tv"}},
      {"dailymotion", {"dailymotion.com", "dai.ly"}},
      {"soundcloud", {"soundcloud.com"}},
  };
  return table;
}

// Lists "spotify.com", which neither host table has, so a supported link can still have no
// platform or service.
const std::vector<std::string>& supported_download_domains() {
  static const std::vector<std::string> domains = {
      "youtube.com",  "youtu.be",        "tiktok.com", "instagram.com",  "twitter.com",
      "x.com",        "twitch.tv",       "vimeo.com",  "soundcloud.com", "spotify.com",
      "facebook.com", "dailymotion.com", "dai.ly",     "reddit.com",     "redd.it",
  };
  return domains;
}

std::optional<std::string> platform_from_url(std::string_view url) {
  auto host = link_host(url);
  return host ? match_host(platform_hosts(), *host) : std::nullopt;
}

std::optional<std::string> service_from_url(std::string_view url) {
  auto host = link_host(url);
  return host ? match_host(service_hosts(), *host) : std::nullopt;
}

bool is_youtube_url(std::string_view url) {
  static const Regex link(kYoutubeLinkPattern, Regex::kIgnoreCase);
  return link.contains(url);
}

// The greedy run before "&" makes the last usable "v=" win. Nothing need follow the eleven
// characters, so a longer run yields its first eleven.
std::optional<std::string> youtube_video_id(std::string_view url) {
  static const Regex id(R"(https?://(?:[\w-]+\.)?(?:youtube\.com/(?:watch\?(?:[^)" + std::string(kRegexSpaceChars) +
                            R"("]*&)?v=|shorts/|live/|embed/)|youtu\.be/)([A-Za-z0-9_-]{11}))",
                        Regex::kIgnoreCase);
  auto m = id.search(url);
  if (!m) return std::nullopt;
  return m->str(1);
}

std::optional<int> instagram_carousel_index(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return std::nullopt;
  auto host = url_hostname(*parts);
  if (!host || !match_host({{"instagram", {"instagram.com"}}}, *host)) return std::nullopt;
  if (parts->path.find("/p/") == std::string::npos) return std::nullopt;
  for (const auto& [name, value] : parse_query(parts->query)) {
    if (name != "img_index") continue;
    // The first "img_index" decides: a bad value ends the search. Two digits at most keep
    // std::stoi within range, so "07" gives 7, while "007", "0" and "51" give nothing.
    bool digits = !value.empty() && value.size() <= 2 &&
                  std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::nullopt;
    int number = std::stoi(value);
    if (number < 1 || number > 50) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

}  // namespace vesk

#include "app/player/paste_metadata.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "app/core/json_parse.h"
#include "app/core/unicode_text.h"
#include "app/sites/cookie_jar.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_reuse.h"
#include "app/sites/link_rules.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  std::string key;
  bool base = false;
};

bool is_web_link(const std::string& link) {
  const std::string low = to_lower_unicode(link.substr(0, 8));
  return low.starts_with("http://") || low.starts_with("https://");
}

std::optional<std::string> entry_key(const std::string& link, int index) {
  try {
    return url_info_json_key(link, Json(index));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

bool stored(const std::string& key) {
  std::error_code ec;
  return is_safe_info_json_key(key) && fs::is_regular_file(info_json_dir() / (key + ".info.json"), ec);
}

// A base file may hold the post's first entry rather than a single video.
bool holds_video(const fs::path& file, int index) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Json info = parse_json_exact(text.str());
    if (!info.is_object()) return false;
    auto it = info.find("playlist_index");
    return it == info.end() || it->is_null() || (it->is_number_integer() && it->get<long long>() == index);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> jar_tag(const std::optional<std::string>& cookies_txt) {
  if (!cookies_txt || cookies_txt->empty()) return std::nullopt;
  auto fingerprint = jar_account_fingerprint(*cookies_txt);
  if (!fingerprint || fingerprint->empty()) return std::nullopt;
  return "jar:" + *fingerprint;
}

// The stored files that may hold video `index` of the link, in order. A
// YouTube link drops the request's cookies: its extractions are made and
// reused anonymously or with the login profile only.
std::vector<Candidate> info_json_candidates(const std::string& link, int index, std::optional<std::string>& cookies) {
  std::vector<Candidate> candidates;
  if (is_youtube_url(link)) {
    cookies.reset();
    if (index != 1) return candidates;
    if (auto id = youtube_video_id(link)) candidates.push_back({*id, false});
  } else {
    if (auto key = entry_key(link, index)) candidates.push_back({*key, false});
    if (index == 1)
      if (auto key = url_info_json_key(link)) candidates.push_back({*key, true});
  }
  std::erase_if(candidates, [](const Candidate& c) { return c.key.empty() || !stored(c.key); });
  return candidates;
}

// The auth tag of the player's own cookie source, when it has one.
std::optional<std::string> source_tag(const CookieSource& source) {
  if (source.cookies_txt && !source.cookies_txt->empty()) return jar_tag(source.cookies_txt);
  if (source.browser_spec && !source.browser_spec->empty())
    return info_json_auth_tag_for({"--cookies-from-browser", *source.browser_spec});
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> player_info_json(const std::string& link, int index,
                                         const std::optional<std::string>& cookies_txt,
                                         const CookieChooser& choose_cookies) {
  if (!is_web_link(link)) return std::nullopt;
  std::optional<std::string> job_cookies = cookies_txt;
  const std::vector<Candidate> candidates = info_json_candidates(link, index, job_cookies);
  if (candidates.empty()) return std::nullopt;
  auto try_tag = [&](const std::optional<std::string>& tag) -> std::optional<fs::path> {
    if (!tag) return std::nullopt;
    for (const Candidate& c : candidates) {
      auto path = reusable_info_json(c.key, *tag);
      if (path && (!c.base || holds_video(*path, index))) return path;
    }
    return std::nullopt;
  };
  // The request's cookies are the authority: only their jar counts.
  if (job_cookies && !job_cookies->empty()) return try_tag(jar_tag(job_cookies));
  if (auto found = try_tag("anon")) return found;
  if (!choose_cookies) return std::nullopt;
  return try_tag(source_tag(choose_cookies(link, std::nullopt)));
}

bool link_known_audio_only(const std::string& link, int index) {
  std::vector<std::optional<std::string>> keys = {entry_key(link, index)};
  if (index == 1) keys.push_back(url_info_json_key(link));
  for (const auto& key : keys) {
    if (!key || key->empty() || !is_safe_info_json_key(*key)) continue;
    std::ifstream in(info_json_dir() / (*key + ".info.json"), std::ios::binary);
    std::string line;
    if (!in) continue;
    // An empty file has an empty first line: it decides, as "{}".
    if (!std::getline(in, line) && in.bad()) continue;
    Json info;
    try {
      info = parse_json_exact(line.empty() ? "{}" : line);
    } catch (...) {
      continue;
    }
    auto codec = [&](const char* name) {
      auto it = info.is_object() ? info.find(name) : info.end();
      if (!info.is_object() || it == info.end() || !it->is_string()) return std::string();
      return to_lower_unicode(it->get<std::string>());
    };
    const std::string vc = codec("vcodec"), ac = codec("acodec");
    return (vc.empty() || vc == "none") && !ac.empty() && ac != "none";
  }
  return false;
}

}  // namespace vesk::player

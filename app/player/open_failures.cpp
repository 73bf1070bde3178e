#include "app/player/open_failures.h"

#include <algorithm>

#include "app/core/regex.h"
#include "app/core/unicode_text.h"
#include "app/jobs/engine/player_errors.h"
#include "app/sites/link_rules.h"

namespace vesk::player {
namespace {

std::string lowered(std::string_view text) {
  std::string out = to_lower_unicode(std::string(text));
  // "you’ve" and "you've" read alike.
  std::string apostrophe;
  for (size_t at = 0;;) {
    const size_t next = out.find("\xE2\x80\x99", at);
    apostrophe.append(out, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) break;
    apostrophe += '\'';
    at = next + 3;
  }
  return apostrophe;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

Json service_json(const std::optional<std::string>& service) { return service ? Json(*service) : Json(nullptr); }

bool is_listed(const std::optional<std::string>& service, const ServiceListed& listed) {
  return service && listed && listed(*service);
}

}  // namespace

std::optional<std::string> hook_block(const std::vector<std::string>& errors) {
  static const Regex bot_check(R"(confirm (?:that )?you(?:\W{0,3}re| are) not a bot)", Regex::kIgnoreCase);
  static const Regex rate_limit("http error 429|too many requests", Regex::kIgnoreCase);
  for (const std::string& line : errors) {
    if (bot_check.contains(line)) return "bot_check";
    if (rate_limit.contains(line)) return "rate_limited";
  }
  return std::nullopt;
}

Json blocked_result(const std::string& block) {
  const char* error =
      block == "bot_check"
          ? "The site asks to confirm you're not a bot. Wait a few minutes before opening another video."
          : "The site is limiting requests (HTTP 429). Wait a few minutes before opening another video.";
  return Json{{"ok", false}, {"error", error}, {"reason", "blocked"}, {"blocked", block}};
}

std::optional<Json> login_wall_result(const std::vector<std::string>& errors, const std::string& url,
                                      const ServiceListed& listed) {
  const std::string text = joined(errors);
  if (classify_ytdlp_player_error(text) != "login_required") return std::nullopt;
  const auto service = service_from_url(url);
  const bool is_private = lowered(text).find("private video") != std::string::npos;
  return Json{{"ok", false},
              {"error", is_private ? "This video is private" : "This link requires a signed-in account"},
              {"reason", "login_required"},
              {"service", service_json(service)},
              {"private", is_private},
              {"listed", is_listed(service, listed)}};
}

bool refusal_means_private(bool authenticated, int refused_429) { return authenticated && refused_429 == 0; }

Json stream_refused_result() {
  return Json{
      {"ok", false}, {"reason", "stream_refused"}, {"error", "The server refused to stream this video to the player"}};
}

std::optional<std::string> site_key(const std::string& url) {
  std::string text = url;
  if (text.size() >= 7 && lowered(text.substr(0, 7)) == "ytdl://") text = text.substr(7);
  if (auto service = service_from_url(text)) return service;
  const size_t slashes = text.find("//");
  if (slashes == std::string::npos) return std::nullopt;
  std::string host = text.substr(slashes + 2);
  host = host.substr(0, host.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host.front() == '[') {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  host = lowered(host);
  if (host.empty()) return std::nullopt;
  return host;
}

RetainedMemory::RetainedMemory(Clock clock) : clock_(std::move(clock)) {}

double RetainedMemory::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool RetainedMemory::fresh(std::map<std::string, double>& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  if (clock_() - it->second > kRetainedTtlS) {
    map.erase(it);
    return false;
  }
  return true;
}

bool RetainedMemory::link_retained(const std::string& link) {
  std::lock_guard lock(mutex_);
  return fresh(links_, link);
}

void RetainedMemory::retain_link(const std::string& link) {
  std::lock_guard lock(mutex_);
  links_[link] = clock_();
}

void RetainedMemory::forget_link(const std::string& link) {
  std::lock_guard lock(mutex_);
  links_.erase(link);
}

bool RetainedMemory::site_retained(const std::optional<std::string>& key) {
  if (!key || key->empty()) return false;
  std::lock_guard lock(mutex_);
  return fresh(sites_, *key);
}

Json RetainedMemory::private_result(const std::string& url, const ServiceListed& listed) {
  if (auto key = site_key(url); key && !key->empty()) {
    std::lock_guard lock(mutex_);
    sites_[*key] = clock_();
  }
  std::string text = url;
  if (auto at = text.find("ytdl://"); at != std::string::npos) text.erase(at, 7);
  const auto service = service_from_url(text);
  return Json{{"ok", false},
              {"reason", "private_preview_unsupported"},
              {"service", service_json(service)},
              {"listed", is_listed(service, listed)},
              {"error", "This private content can't be previewed"}};
}

}  // namespace vesk::player

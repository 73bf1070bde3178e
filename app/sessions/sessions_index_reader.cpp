/*
 * Finds the stored browser session to use for a service. The index is read and parsed, the
 * service's entry is brought to one shape whichever form it was stored in, and its sessions are
 * filtered and sorted newest first. The loader then opens snapshot files in that order until one
 * yields cookie text. Nothing is kept between calls, and the index is read without a lock because
 * writers replace it whole.
 */
#include "app/sessions/sessions_index_reader.h"

#include <algorithm>
#include <tuple>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/link_rules.h"
#include "platform/identity.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// A missing field and one of another type both read as empty text, so a malformed entry cannot
// throw here.
std::string text_field(const Json& meta, const char* key) {
  auto it = meta.find(key);
  if (it == meta.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool truthy_flag(const Json& meta, const char* key) { return json_truthy(json_member(meta, key)); }

}  // namespace

// The order is fixed, and the keys are lower case because is_session_sync_service compares them
// exactly.
const std::vector<std::pair<std::string, std::string>>& session_sync_services() {
  // clang-format off
  static const std::vector<std::pair<std::string, std::string>> services = {
      {"youtube", "https://www.youtube.com/"},       {"instagram", "https://www.instagram.com/"},
      {"twitter", "https://x.com/"},                 {"tiktok", "https://www.tiktok.com/"},
      {"facebook", "https://www.facebook.com/"},     {"reddit", "https://www.reddit.com/"},
      {"vimeo", "https://vimeo.com/"},               {"twitch", "https://www.twitch.tv/"},
      {"patreon", "https://www.patreon.com/"},       {"bilibili", "https://www.bilibili.com/"},
      {"dailymotion", "https://www.dailymotion.com/"}, {"soundcloud", "https://soundcloud.com/"},
  };
  // clang-format on
  return services;
}

bool is_session_sync_service(std::string_view service) {
  const auto& services = session_sync_services();
  return std::any_of(services.begin(), services.end(), [&](const auto& s) { return s.first == service; });
}

// The label is lowered first, then other characters are dropped, so "My Browser 2" becomes
// "mybrowser2". The limit counts kept characters, not those of the label. The result goes into
// file names, and no dot, slash or space survives.
std::string browser_key(std::string_view label) {
  std::string key;
  for (char c : to_lower_ascii(label)) {
    if (key.size() == 32) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  return key.empty() ? "browser" : key;
}

// For "youtube" and "firefox" this gives "youtube.firefox.bin", or "youtube.bin" when the metadata
// is marked legacy. The default null metadata is not an object and so gives the keyed name.
fs::path session_file(std::string_view service, std::string_view key, const Json& meta) {
  const fs::path& dir = app_folders().sessions_dir;
  if (meta.is_object() && truthy_flag(meta, "legacy")) return dir / (std::string(service) + ".bin");
  return dir / (std::string(service) + "." + std::string(key) + ".bin");
}

// Unlike read_sessions_index, this tells a damaged index from an empty one, which the update path
// needs to decide whether to set the file aside.
std::optional<Json> parse_sessions_index(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  std::string error;
  Json index = parse_json_text(bytes, error);
  if (!error.empty() || !index.is_object()) return std::nullopt;
  return index;
}

Json read_sessions_index() {
  auto bytes = read_file_bytes(app_folders().sessions_dir / kSessionsIndexName);
  if (!bytes) return Json::object();
  return parse_sessions_index(*bytes).value_or(Json::object());
}

// The flat entry {"source": "Firefox", "syncedAt": "7"} comes back as {"firefox": {..., "legacy":
// true}}; the mark makes session_file look for the older file name. An entry with at least one
// object among its values is taken as the keyed form, and its other values are skipped.
Json service_sessions(const Json& index, std::string_view service) {
  Json sessions = Json::object();
  if (!index.is_object()) return sessions;
  auto it = index.find(std::string(service));
  if (it == index.end() || !it->is_object() || it->empty()) return sessions;
  const Json& entry = *it;
  bool any_object = std::any_of(entry.begin(), entry.end(), [](const Json& v) { return v.is_object(); });
  if (!any_object) {
    Json meta = entry;
    meta["legacy"] = true;
    sessions[browser_key(json_as_text(json_member(entry, "source")))] = std::move(meta);
    return sessions;
  }
  for (auto item = entry.begin(); item != entry.end(); ++item) {
    if (item.value().is_object()) sessions[item.key()] = item.value();
  }
  return sessions;
}

// Only checks that the file exists, so a key returned here may still fail to load;
// load_chosen_browser_session then moves on to the next.
std::vector<std::string> usable_sessions(std::string_view service, const Json& sessions) {
  struct Candidate {
    std::string key, first, second;
  };
  std::vector<Candidate> kept;
  if (!sessions.is_object()) return {};
  for (auto item = sessions.begin(); item != sessions.end(); ++item) {
    const Json& meta = item.value();
    if (!meta.is_object() || truthy_flag(meta, "revoked")) continue;
    std::error_code ec;
    if (!fs::exists(session_file(service, item.key(), meta), ec)) continue;
    std::string synced = text_field(meta, "syncedAt");
    std::string connected = text_field(meta, "connectedAt");
    kept.push_back({item.key(), connected.empty() ? synced : connected, synced});
  }
  // Times are compared as text, so the order is right only while they share one sortable format.
  // With connectedAt "5" and syncedAt "9", a session ranks as ("5", "9"), behind one with only
  // syncedAt "7", which ranks as ("7", "7"). A session with neither time sorts last.
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.first, a.second) > std::tie(b.first, b.second);
  });
  std::vector<std::string> keys;
  keys.reserve(kept.size());
  for (auto& c : kept) keys.push_back(std::move(c.key));
  return keys;
}

// One function serves both directions: true protects cookie text, false recovers it.
std::optional<std::string> dpapi_crypt(std::string_view data, bool protect) {
  return identity::protect_secret(data, protect);
}

std::optional<std::string> unprotect_snapshot_blob(const std::string& blob) { return dpapi_crypt(blob, false); }

// Lowers the name and rejects unknown services before it is used to build a file path. The
// metadata returned belongs to the session whose text was loaded, which need not be the newest
// one.
std::optional<std::pair<Json, std::string>> load_chosen_browser_session(std::optional<std::string_view> service,
                                                                        const SnapshotUnprotect& unprotect) {
  std::string name = to_lower_full_unicode(service.value_or(""));
  if (!is_session_sync_service(name)) return std::nullopt;
  Json sessions = service_sessions(read_sessions_index(), name);
  for (const std::string& key : usable_sessions(name, sessions)) {
    const Json& meta = sessions[key];
    auto blob = read_file_bytes(session_file(name, key, meta));
    if (!blob) continue;
    // An empty function means that the application's own protection is used.
    auto text = unprotect ? unprotect(*blob) : unprotect_snapshot_blob(*blob);
    if (!text || text->empty() || !is_valid_utf8(*text)) continue;
    return std::make_pair(meta, std::move(*text));
  }
  return std::nullopt;
}

std::optional<std::string> load_browser_session(std::optional<std::string_view> service,
                                                const SnapshotUnprotect& unprotect) {
  auto chosen = load_chosen_browser_session(service, unprotect);
  if (!chosen) return std::nullopt;
  return std::move(chosen->second);
}

// A link that matches no known service gives nothing, without the index being read.
std::optional<std::string> browser_session_cookies_for(std::string_view url, const SnapshotUnprotect& unprotect) {
  auto service = service_from_url(url);
  if (!service) return std::nullopt;
  return load_browser_session(*service, unprotect);
}

// The index is read once for the whole list, so every service is judged on the same state of it. A
// service whose only session is revoked, or whose snapshot file is gone, counts as needing one.
std::vector<std::string> services_needing_session() {
  Json index = read_sessions_index();
  std::vector<std::string> needing;
  for (const auto& [service, start_page] : session_sync_services()) {
    if (usable_sessions(service, service_sessions(index, service)).empty()) needing.push_back(service);
  }
  // The service table is in its own fixed order, not by name.
  std::sort(needing.begin(), needing.end());
  return needing;
}

}  // namespace vesk

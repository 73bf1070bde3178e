/*
 * Reports on the stored snapshots from the sessions index, and revokes or deletes them. The
 * readers take one copy of the index without the lock; the two writers hold sessions_index_lock()
 * from their read to their write, so that no change by another holder is lost in between.
 * usable_sessions gives the preferred order throughout, and its first key is the snapshot in use.
 * Revoking keeps the file and sets a flag, while forgetting removes both files and entry.
 */
#include "app/sessions/snapshot_states.h"

#include <algorithm>
#include <vector>

#include "app/core/folders.h"
#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sessions/session_store.h"
#include "app/sites/cookie_jar.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// A missing or non-string time reads as "", which sorts behind every real time in the descending
// order.
std::string synced_at(const Json& meta) {
  const Json& value = json_member(meta, "syncedAt");
  return value.is_string() ? value.get<std::string>() : std::string();
}

Json field_or_null(const Json& meta, const char* key) {
  const Json& value = json_member(meta, key);
  return value;
}

bool file_exists(const fs::path& file) {
  // The error_code form does not throw on a file system error; such a file counts as absent.
  std::error_code ec;
  return fs::exists(file, ec);
}

// The keys of `keys`, greatest syncedAt first; equal values keep their order.
std::vector<std::string> by_synced_at_desc(std::vector<std::string> keys, const Json& sessions) {
  // The times compare as text: "2025-03-07T14:05:09" is greater than "2025-03-06T23:59:59" and
  // comes first.
  std::stable_sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    return synced_at(sessions[a]) > synced_at(sessions[b]);
  });
  return keys;
}

std::vector<std::string> keys_of(const Json& sessions) {
  std::vector<std::string> keys;
  for (auto item = sessions.begin(); item != sessions.end(); ++item) keys.push_back(item.key());
  return keys;
}

// A service name that is safe to join to sessions_dir.
bool plain_name(std::string_view service) {
  // The name becomes part of file names to delete: a slash could lead into another folder, and a
  // NUL would cut the path short in the system call. Dots inside a longer name are allowed.
  return !service.empty() && service != "." && service != ".." && service.find('/') == std::string_view::npos &&
         service.find('\0') == std::string_view::npos;
}

Json service_states(const std::string& service, const Json& index) {
  Json all = service_sessions(index, service);
  Json kept = Json::object();
  for (auto item = all.begin(); item != all.end(); ++item) {
    // An entry whose file is gone is left out, so a service with nothing but such entries reads as
    // "none".
    if (file_exists(session_file(service, item.key(), item.value()))) kept[item.key()] = item.value();
  }
  Json record = Json::object();
  if (kept.empty()) {
    record["state"] = "none";
    record["source"] = nullptr;
    record["syncedAt"] = nullptr;
    record["browsers"] = Json::array();
    return record;
  }
  // Usable snapshots come first in their given order, then the rest by time. With b usable, a
  // synced on 1 March and c on 5 March, the order is b, c, a.
  std::vector<std::string> usable = usable_sessions(service, kept);
  std::vector<std::string> rest;
  for (const auto& key : keys_of(kept)) {
    if (std::find(usable.begin(), usable.end(), key) == usable.end()) rest.push_back(key);
  }
  std::vector<std::string> order = usable;
  for (auto& key : by_synced_at_desc(rest, kept)) order.push_back(std::move(key));

  // There is a first key: kept is not empty here, and each of its keys is in usable or in rest.
  const Json& first = kept[order.front()];
  record["state"] = usable.empty() ? "revoked" : "synced";
  record["source"] = field_or_null(first, "source");
  record["syncedAt"] = field_or_null(first, "syncedAt");
  Json browsers = Json::array();
  for (const auto& key : order) {
    const Json& meta = kept[key];
    Json entry = Json::object();
    entry["source"] = field_or_null(meta, "source");
    // Taken from the entry's own flag, whereas the service's state above depends on whether any
    // snapshot is usable.
    entry["state"] = json_truthy(json_member(meta, "revoked")) ? "revoked" : "synced";
    entry["syncedAt"] = field_or_null(meta, "syncedAt");
    entry["inUse"] = !usable.empty() && key == usable.front();
    browsers.push_back(std::move(entry));
  }
  record["browsers"] = std::move(browsers);
  return record;
}

}  // namespace

Json public_meta(const Json& meta) {
  Json out = Json::object();
  if (!meta.is_object()) return out;
  for (auto item = meta.begin(); item != meta.end(); ++item) {
    // Other members pass through, so a new private member of an index entry must be named here as
    // well.
    if (item.key() == "fingerprint" || item.key() == "login" || item.key() == "legacy") continue;
    out[item.key()] = item.value();
  }
  return out;
}

Json browser_session_metadata(std::optional<std::string_view> service, std::optional<std::string_view> browser_label) {
  Json index = read_sessions_index();
  if (service) {
    // Lower case matches the keys that store_browser_session writes, and a missing label gives the
    // same browser key as it does there.
    Json sessions = service_sessions(index, to_lower_full_unicode(*service));
    std::string key = browser_key(browser_label.value_or(""));
    return sessions.contains(key) ? public_meta(sessions[key]) : Json::object();
  }
  Json out = Json::object();
  for (auto item = index.begin(); item != index.end(); ++item) {
    const std::string& name = item.key();
    Json sessions = service_sessions(index, name);
    // Also keeps the front() below valid, which needs at least one key.
    if (sessions.empty()) continue;
    std::vector<std::string> usable = usable_sessions(name, sessions);
    std::string picked = usable.empty() ? by_synced_at_desc(keys_of(sessions), sessions).front() : usable.front();
    out[name] = public_meta(sessions[picked]);
  }
  return out;
}

Json browser_session_states() {
  Json index = read_sessions_index();
  Json states = Json::object();
  // The table of sync services sets the order and the members: a service found just in the index
  // does not appear, and one without entries is listed as "none".
  for (const auto& [service, start_page] : session_sync_services()) states[service] = service_states(service, index);
  return states;
}

void mark_browser_session_revoked(std::optional<std::string_view> service_arg,
                                  std::optional<std::string_view> cookies_txt) {
  const std::string service = to_lower_full_unicode(service_arg.value_or(""));
  std::lock_guard lock(sessions_index_lock());
  Json index = read_sessions_index_for_update();
  Json sessions = service_sessions(index, service);
  std::vector<std::string> targets;
  if (cookies_txt && !cookies_txt->empty()) {
    // A given jar that has no fingerprint or matches no entry revokes nothing; it does not fall
    // back to the snapshot in use. The refusal of an old jar thus leaves a newer snapshot alone.
    if (auto fingerprint = session_fingerprint(*cookies_txt)) {
      for (auto item = sessions.begin(); item != sessions.end(); ++item) {
        const Json& stored = json_member(item.value(), "fingerprint");
        if (stored.is_string() && stored.get<std::string>() == *fingerprint) targets.push_back(item.key());
      }
    }
  } else if (auto usable = usable_sessions(service, sessions); !usable.empty()) {
    targets.push_back(usable.front());
  }
  if (targets.empty()) return;
  // The file stays in place, because refusal_against refuses the same jar again just as long as
  // the revoked entry's file exists.
  for (const auto& key : targets) sessions[key]["revoked"] = true;
  index[service] = std::move(sessions);
  write_sessions_index(index, true, service);
}

void forget_browser_session(std::optional<std::string_view> service_arg) {
  const std::string service = to_lower_full_unicode(service_arg.value_or(""));
  if (!plain_name(service)) return;
  std::lock_guard lock(sessions_index_lock());
  Json index = read_sessions_index_for_update();
  Json sessions = service_sessions(index, service);
  std::error_code ec;
  for (auto item = sessions.begin(); item != sessions.end(); ++item) {
    // Files the index knows go first, by their metadata; the folder scan below finds those without
    // an entry.
    fs::remove(session_file(service, item.key(), item.value()), ec);
  }
  const fs::path& dir = app_folders().sessions_dir;
  if (fs::is_directory(dir, ec)) {
    const std::string flat = service + ".bin";
    const std::string nested = service + ".";
    // Collected first and removed after the scan, since it is unspecified whether a directory
    // iterator notices removals made while it runs. A scan that ends on an error still has its
    // finds removed.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The length test keeps one dot from serving both prefix and suffix: "instagram.bin" has 13
      // characters, under the 10 + 4 needed, and matches as the flat name alone. The dot in the
      // prefix spares services whose names merely begin alike.
      if (name == flat || (starts_with(name, nested) && ends_with(name, ".bin") && name.size() >= nested.size() + 4)) {
        doomed.push_back(it->path());
      }
    }
    for (const auto& file : doomed) fs::remove(file, ec);
  }
  // Without an entry the index is not rewritten; the files are already gone by then.
  if (!index.contains(service)) return;
  index.erase(service);
  write_sessions_index(index, true, service);
}

}  // namespace vesk

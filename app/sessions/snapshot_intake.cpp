/*
 * Decides whether a service's cookie jar may be kept, and keeps it as a protected snapshot file
 * plus an entry in the sessions index. One test, refusal_against, serves both the plain query and
 * the store. The store runs it once before the protection step and again under
 * sessions_index_lock(), which it then holds until the index is written. The snapshot file is
 * written before the index, so a failed file write leaves the index as it was.
 */
#include "app/sessions/snapshot_intake.h"

#include <ctime>
#include <memory>
#include <mutex>

#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sessions/session_store.h"
#include "app/sites/cookie_jar.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

std::string lower_service(std::optional<std::string_view> service) {
  return to_lower_full_unicode(service.value_or(""));
}

// A member that is not a string reads as "", so callers test for empty instead of for the type.
std::string text_of(const Json& meta, const char* key) {
  const Json& value = json_member(meta, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

std::mutex& window_hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Read and replaced with window_hook_mutex() held; a null pointer means no hook.
std::shared_ptr<const std::function<void()>>& window_hook_slot() {
  static std::shared_ptr<const std::function<void()>> slot;
  return slot;
}

void run_intake_window_hook() {
  std::shared_ptr<const std::function<void()>> hook;
  {
    std::lock_guard lock(window_hook_mutex());
    // Copied under the mutex and called after its release, so a hook may replace the hook without
    // a deadlock, and the copy keeps the running function alive.
    hook = window_hook_slot();
  }
  if (hook) (*hook)();
}

std::optional<std::string> refusal_against(const Json& index, const std::string& service,
                                           std::string_view cookies_txt) {
  const auto& required = session_required_auth_cookie();
  // A service without a row skips this test. For "instagram" the jar needs a cookie named
  // "sessionid"; its value is not looked at.
  if (auto row = required.find(service); row != required.end()) {
    bool present = false;
    for (const auto& cookie : parse_netscape_cookies(cookies_txt)) present = present || cookie.name == row->second;
    if (!present) return kRefusalMissingAuthCookie;
  }
  auto fingerprint = session_fingerprint(cookies_txt);
  Json sessions = service_sessions(index, service);
  for (auto item = sessions.begin(); item != sessions.end(); ++item) {
    const Json& meta = item.value();
    if (!json_truthy(json_member(meta, "revoked"))) continue;
    std::string stored = text_of(meta, "fingerprint");
    // Without a fingerprint on both sides nothing shows the jars to be equal, so the entry does
    // not block.
    if (stored.empty() || !fingerprint || stored != *fingerprint) continue;
    std::error_code ec;
    // A revoked entry blocks its jar while its file exists. An error in the existence test counts
    // as no file.
    if (fs::exists(session_file(service, item.key(), meta), ec)) return kRefusalSameRevokedCredential;
  }
  return std::nullopt;
}

// Whether the new jar carries the account of the previous entry: the same
// login cookies, or for a service without login cookies the same whole jar.
bool same_credential(const Json& previous, const std::optional<std::string>& login,
                     const std::optional<std::string>& fingerprint) {
  if (json_truthy(json_member(previous, "revoked"))) return false;
  // text_of gives "" for a missing login too; the type test keeps that from matching an empty one.
  if (login) return text_of(previous, "login") == *login && json_member(previous, "login").is_string();
  const Json& stored = json_member(previous, "fingerprint");
  // optional_text stores an absent fingerprint as null, so two jars without one count as the same.
  if (!fingerprint) return stored.is_null();
  return stored.is_string() && stored.get<std::string>() == *fingerprint;
}

}  // namespace

const std::map<std::string, std::string>& session_required_auth_cookie() {
  static const std::map<std::string, std::string> table = {{"instagram", "sessionid"}};
  return table;
}

std::string local_iso_seconds() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  // Fixed-width fields from year to second let plain string comparison order these times, which
  // snapshot_states.cpp sorts by. The 19 characters and the terminator fit the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

void set_intake_window_hook_for_tests(std::function<void()> hook) {
  auto next = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard lock(window_hook_mutex());
  window_hook_slot() = std::move(next);
}

std::optional<std::string> browser_session_refusal_reason(std::optional<std::string_view> service,
                                                          std::optional<std::string_view> cookies_txt) {
  // Takes no lock, so the answer can be outdated by the time of a store; the store therefore tests
  // for itself.
  return refusal_against(read_sessions_index(), lower_service(service), cookies_txt.value_or(""));
}

bool store_browser_session(std::optional<std::string_view> service_arg, std::optional<std::string_view> cookies_arg,
                           std::optional<std::string_view> browser_label) {
  const std::string service = lower_service(service_arg);
  const std::string_view cookies_txt = cookies_arg.value_or("");
  if (!is_session_sync_service(service) || cookies_txt.empty()) return false;

  // This early test spares a refused jar the protection step and the wait for the lock.
  if (refusal_against(read_sessions_index(), service, cookies_txt)) return false;
  // Protected before the lock: the first use may wait for the keyring.
  auto blob = dpapi_crypt(cookies_txt, true);
  if (!blob) return false;

  // One writer at a time from the refusal test to the index write, so a
  // revocation can never slip in between and be undone.
  std::lock_guard lock(sessions_index_lock());
  // The index is read afresh, because the credential may have been revoked while the blob was
  // made.
  if (refusal_against(read_sessions_index(), service, cookies_txt)) return false;
  run_intake_window_hook();

  const std::string key = browser_key(browser_label.value_or(""));
  if (!ensure_sessions_dir() || !write_snapshot_file(session_file(service, key), *blob)) return false;

  Json index = read_sessions_index_for_update();
  Json sessions = service_sessions(index, service);
  Json previous = sessions.contains(key) ? sessions[key] : Json::object();
  // The old metadata goes into the path here, unlike in the call that wrote the new file. A failed
  // removal is ignored.
  if (json_truthy(json_member(previous, "legacy"))) {
    std::error_code ec;
    fs::remove(session_file(service, key, previous), ec);
  }

  auto login = login_fingerprint(service, cookies_txt);
  auto fingerprint = session_fingerprint(cookies_txt);
  bool same = same_credential(previous, login, fingerprint);
  std::string now = local_iso_seconds();
  std::string connected = now;
  // The same account keeps its first connection time: connected on 1 March and synced again on 7
  // March, it gets syncedAt 7 March and connectedAt 1 March. An entry without connectedAt lends
  // its older syncedAt instead.
  if (same) {
    for (const char* field : {"connectedAt", "syncedAt"}) {
      if (std::string earlier = text_of(previous, field); !earlier.empty()) {
        connected = earlier;
        break;
      }
    }
  }
  std::string label(browser_label.value_or(""));
  // Built from nothing instead of editing the previous entry, so that old members such as "legacy"
  // and a set "revoked" do not survive.
  Json entry = Json::object();
  entry["source"] = label.empty() ? std::string("Browser") : utf8_prefix(label, 32);
  entry["syncedAt"] = now;
  entry["connectedAt"] = connected;
  entry["revoked"] = false;
  entry["fingerprint"] = optional_text(fingerprint);
  entry["login"] = optional_text(login);
  sessions[key] = std::move(entry);
  index[service] = std::move(sessions);
  // The extension must not be told that a sync whose index write failed succeeded.
  return write_sessions_index(index, !same, service);
}

}  // namespace vesk

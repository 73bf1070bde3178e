#pragma once
// Intake of the cookie snapshots that the browser extension syncs, one
// service and one browser at a time: whether a snapshot may be stored, and
// storing it protected with its metadata in the sessions index.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Refusal reasons, passed on to the extension as they stand.
inline constexpr const char* kRefusalMissingAuthCookie = "missing_auth_cookie";
inline constexpr const char* kRefusalSameRevokedCredential = "same_revoked_credential";

// The one cookie without which a jar is no session of the service (a
// logged-out browser still hands over a few cookies of the site).
const std::map<std::string, std::string>& session_required_auth_cookie();

// The local time to the second, "2025-03-07T14:05:09".
std::string local_iso_seconds();

// Why the snapshot must not be stored, or nothing. Reads the index and tests
// snapshot files; writes nothing. `service` in any letter case.
std::optional<std::string> browser_session_refusal_reason(std::optional<std::string_view> service,
                                                          std::optional<std::string_view> cookies_txt);

// Stores the snapshot of `service` from the browser named `browser_label`
// (its file "<service>.<browser key>.bin" and its index entry). False when
// it is not stored: not a sync service, empty text, a refusal reason, no
// protection key, or a failed write of the file or of the index.
bool store_browser_session(std::optional<std::string_view> service, std::optional<std::string_view> cookies_txt,
                           std::optional<std::string_view> browser_label = std::nullopt);

// For tests: runs `hook` inside every store_browser_session between its last
// refusal test and its index write, the window that sessions_index_lock()
// closes to other writers (an empty hook removes it).
void set_intake_window_hook_for_tests(std::function<void()> hook);

}  // namespace vesk

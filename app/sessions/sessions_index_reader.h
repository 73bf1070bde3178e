#pragma once
// Read side of the browser-session store: the index "index.json" in
// sessions_dir (service -> browser key -> snapshot metadata) and the
// protected snapshot files beside it. Nothing here writes, logs or caches:
// every call reads the files afresh, and any failure reads as "no session".
// The writers are in session_store.h.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// The services that can hold a browser snapshot, in their fixed order, with
// the start page of each service's site.
const std::vector<std::pair<std::string, std::string>>& session_sync_services();
bool is_session_sync_service(std::string_view service);

inline constexpr const char* kSessionsIndexName = "index.json";

// A browser label reduced to [a-z0-9], at most 32 characters; "browser" when
// nothing is left.
std::string browser_key(std::string_view label);

// "<service>.<key>.bin" in sessions_dir, or "<service>.bin" for a legacy entry.
std::filesystem::path session_file(std::string_view service, std::string_view key, const Json& meta = nullptr);

// The whole index; an empty object when the file is missing, unreadable, not
// UTF-8, not JSON or not an object.
Json read_sessions_index();
// The index held by a file's bytes, or nothing when they are not UTF-8 JSON
// holding an object.
std::optional<Json> parse_sessions_index(std::string_view bytes);

// Browser key -> copy of its metadata for one service. The older flat form (a
// service entry none of whose values is an object) reads as one session,
// keyed by its source's browser key and marked "legacy", in memory only.
Json service_sessions(const Json& index, std::string_view service);

// Browser keys of the sessions that are not revoked and whose snapshot file
// exists, most recently connected first (connectedAt, else syncedAt; then
// syncedAt), ties in index order. No snapshot is opened.
std::vector<std::string> usable_sessions(std::string_view service, const Json& sessions);

// Turns a snapshot file's bytes back into the cookie text's bytes, or nothing
// when the blob cannot be unprotected.
using SnapshotUnprotect = std::function<std::optional<std::string>(const std::string& blob)>;

// The application's secret protection (identity::protect_secret): with
// `protect`, the blob to store for the cookie text's bytes; without, the
// bytes of a blob. Nothing when no key can be had or the blob is not ours.
std::optional<std::string> dpapi_crypt(std::string_view data, bool protect);

// The application's secret protection, used when a caller passes none.
std::optional<std::string> unprotect_snapshot_blob(const std::string& blob);

// The chosen session of a service (any letter case): its metadata and its
// cookie text. The usable sessions are tried in order; one whose file cannot
// be read, unprotected, or decoded as non-empty UTF-8 is passed over.
std::optional<std::pair<Json, std::string>> load_chosen_browser_session(std::optional<std::string_view> service,
                                                                        const SnapshotUnprotect& unprotect = {});

// The Netscape cookie text of the chosen session, or nothing.
std::optional<std::string> load_browser_session(std::optional<std::string_view> service,
                                                const SnapshotUnprotect& unprotect = {});

// The Netscape cookie text of the stored browser snapshot for the link's
// sign-in service, or nothing. `url` is the link alone, never a command line.
std::optional<std::string> browser_session_cookies_for(std::string_view url, const SnapshotUnprotect& unprotect = {});

// The sign-in services without a usable browser snapshot, sorted by name.
// Reads the sessions index and tests snapshot files; never decrypts.
std::vector<std::string> services_needing_session();

}  // namespace vesk

#pragma once
// Metadata, states and revocation of the stored browser snapshots. Nothing
// here opens a snapshot file: the index is read, snapshot files are only
// tested for existence, and no fingerprint ever leaves.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// A snapshot's metadata without "fingerprint", "login" and "legacy".
Json public_meta(const Json& meta);

// Without a service: service key -> public metadata of its in-use snapshot
// (or, when none is usable, of the most recently synced one). With a
// service: the public metadata of that browser's snapshot, or {}.
Json browser_session_metadata(std::optional<std::string_view> service = std::nullopt,
                              std::optional<std::string_view> browser_label = std::nullopt);

// BrowserSessionStates: the twelve sync services in order, each
// {"state": "none"|"synced"|"revoked", "source", "syncedAt", "browsers": [...]}.
Json browser_session_states();

// Marks revoked the snapshots of `service` holding the credential of
// `cookies_txt` (every browser that delivered that jar), or the in-use
// snapshot when no jar is given.
void mark_browser_session_revoked(std::optional<std::string_view> service,
                                  std::optional<std::string_view> cookies_txt = std::nullopt);

// Deletes every snapshot file of `service` (named in the index or not) and
// its index entry.
void forget_browser_session(std::optional<std::string_view> service);

}  // namespace vesk

#pragma once
// Write side of the browser-session store. Every writer (snapshot intake,
// revocation, forget) holds sessions_index_lock() around its whole read,
// change and write of the index, so two writers never lose each other's
// change; the index is written through a temporary file renamed over it, so
// a reader sees the old index or the new one, never half of one.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/sessions/sessions_index_reader.h"

namespace vesk {

// The one in-process lock of the index (recursive).
std::recursive_mutex& sessions_index_lock();

// The index for a read-modify-write, read under sessions_index_lock(). A
// file that exists but does not hold an index is first moved aside as
// "index.corrupted-<ns>.json" (and logged), so the write that follows never
// drops the other services' entries without a trace.
Json read_sessions_index_for_update();

// Creates sessions_dir (owner-only) and writes the whole index in the
// indented form; then, when `release_player`, asks the player to release
// the engines it keeps for `service`. False on an operating-system error
// (and then no release is asked for).
bool write_sessions_index(const Json& index, bool release_player = true,
                          const std::optional<std::string>& service = std::nullopt);

// Creates sessions_dir (owner-only) when missing; false on failure.
bool ensure_sessions_dir();

// Replaces a snapshot file in one step with `blob`; false on failure.
bool write_snapshot_file(const std::filesystem::path& file, std::string_view blob);

}  // namespace vesk

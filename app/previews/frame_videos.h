#pragma once
// The videos behind the frame jobs of a link: the link's video is downloaded
// once per frame-video key into a private folder, and every frame of that
// post is exported from the one download. The registry remembers, per key,
// the downloaded file or the failure of its download; it lives in memory for
// the process, and a key is dropped (with its files) when the page releases it.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// A frame-video key: 1 to 64 ASCII letters, digits, "_" or "-".
bool is_frame_video_key(std::string_view key);

// The registry entry of a key: {"path", "title"} after a download,
// {"error": "code N"} after a failed one. Each call is one atomic step.
std::optional<Json> frame_video_entry(std::string_view key);
void store_frame_video_entry(std::string_view key, Json entry);

// The folder of the downloads: "Vesk frame videos-<uid>" in the system
// temporary folder, private to the user (0700, a real folder of ours, never
// followed through a link; a fresh unique folder when that name is taken by
// something else). The first call in the process empties it (what it holds is
// left over from an earlier run); later calls create it when missing.
// Throws std::filesystem::filesystem_error when it cannot be made.
std::filesystem::path frame_videos_folder();

// The entries of the folder whose names begin with the key and "_", in the
// folder's listing order; empty when the folder does not exist.
std::vector<std::filesystem::path> frame_video_files(std::string_view key);

// Forgets the key's entry and deletes its files: {"ok": true}, or
// {"ok": false, "error": "Invalid key"} for anything but a valid key text.
Json release_frame_video(const Json& key);

// Tests: forget the registry, the folder and its purge.
void reset_frame_videos();

}  // namespace vesk

#pragma once
// The outside services these features use, as service settings (vesk.conf
// beside the executable, or the environment variable of the same name). An
// empty value turns off what depends on it.
#include <string>

namespace vesk {

// UPDATE_PUBLIC_KEY: standard Base64 of the Ed25519 public key that signs
// the maker's manifests (the update manifest and the tool manifest).
std::string update_public_key();

// LINUX_BIN_MANIFEST_URL: the tool manifest latest-linux.json on the maker's
// download server.
std::string linux_bin_manifest_url();

// YTDLP_RELEASE_API: the latest-release record of the yt-dlp project on its
// release service; RELEASE_API_ACCEPT: the Accept header that service documents.
std::string ytdlp_release_api_url();
std::string release_api_accept();

}  // namespace vesk

#pragma once
// Addresses and keys of outside services, fixed at build time (CMake cache
// variables of app/tools). An empty value turns off what depends on it.
#include <string>

namespace vesk {

// Standard Base64 of the Ed25519 public key that signs the maker's manifests
// (the update manifest and the tool manifest).
std::string update_public_key();

// LINUX_BIN_MANIFEST_URL: "<download server>/latest-linux.json", or empty
// when no download server is configured.
std::string linux_bin_manifest_url();

// YTDLP_RELEASE_API: the latest-release record of the yt-dlp project on its
// release service, and the Accept header that service documents.
std::string ytdlp_release_api_url();
std::string release_api_accept();

}  // namespace vesk

/*
 * Supplies service addresses and keys from build-time macros, each with a fallback for builds that
 * leave it undefined.
 */
#include "app/tools/service_settings.h"

#ifndef VESK_DOWNLOAD_SERVER
#define VESK_DOWNLOAD_SERVER ""
#endif
#ifndef VESK_UPDATE_PUBLIC_KEY
#define VESK_UPDATE_PUBLIC_KEY ""
#endif
#ifndef VESK_RELEASE_API_ORIGIN
#define VESK_RELEASE_API_ORIGIN "https://api.github.com"
#endif
#ifndef VESK_RELEASE_API_ACCEPT
#define VESK_RELEASE_API_ACCEPT "application/vnd.github+json"
#endif

namespace vesk {
namespace {

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string update_public_key() { return VESK_UPDATE_PUBLIC_KEY; }

std::string linux_bin_manifest_url() {
  std::string server = without_trailing_slash(VESK_DOWNLOAD_SERVER);
  // Without this test an empty server would give the bare path "/latest-linux.json".
  return server.empty() ? std::string() : server + "/latest-linux.json";
}

std::string ytdlp_release_api_url() {
  return without_trailing_slash(VESK_RELEASE_API_ORIGIN) + "/repos/yt-dlp/yt-dlp/releases/latest";
}

std::string release_api_accept() { return VESK_RELEASE_API_ACCEPT; }

}  // namespace vesk

/*
 * Looks up service settings by name. The two release values fall back to a built-in default when
 * empty; the key and the manifest address come back empty, and load_bin_manifest throws if it
 * finds no address.
 */
#include "app/tools/tool_settings.h"

#include "app/core/service_settings.h"

namespace vesk {
namespace {

std::string setting_or(const char* name, const char* fallback) {
  std::string value = service_setting(name);
  return value.empty() ? fallback : value;
}

}  // namespace

std::string update_public_key() { return service_setting("UPDATE_PUBLIC_KEY"); }

std::string linux_bin_manifest_url() { return service_setting("LINUX_BIN_MANIFEST_URL"); }

std::string ytdlp_release_api_url() {
  return setting_or("YTDLP_RELEASE_API", "https://api.github.com/repos/yt-dlp/yt-dlp/releases/latest");
}

std::string release_api_accept() { return setting_or("RELEASE_API_ACCEPT", "application/vnd.github+json"); }

}  // namespace vesk

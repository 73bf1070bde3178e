/*
 * Reads the update server's settings and derives the manifest address and update folder from them.
 * An invalid origin becomes an empty string, which the other functions carry on as "no updates".
 */
#include "app/update/update_settings.h"

#include <cstdlib>

#include "app/core/folders.h"
#include "app/core/service_settings.h"

namespace vesk {

std::string app_update_origin() {
  std::string origin = service_setting("APP_UPDATE_ORIGIN");
  constexpr std::string_view kScheme = "https://";
  // The scheme has 8 characters, so at least 10 are needed: one for the host and one for the
  // closing slash.
  if (origin.size() <= kScheme.size() + 1 || !origin.starts_with(kScheme) || !origin.ends_with('/')) return {};
  // Exactly a host (and port) before the closing slash: no path, query or user part.
  std::string_view authority(origin.data() + kScheme.size(), origin.size() - kScheme.size() - 1);
  if (authority.find_first_of("/?#@ \t\r\n") != std::string_view::npos) return {};
  return origin;
}

std::string app_update_url(std::string_view origin) {
  if (origin.empty()) return {};
  const char* channel = std::getenv("VESK_UPDATE_CHANNEL");
  bool test = channel && std::string_view(channel) == "test";
  return std::string(origin) + (test ? "test/latest.json" : "latest.json");
}

std::string app_website() {
  std::string site = service_setting("APP_WEBSITE");
  return site.empty() ? app_update_origin() : site;
}

std::filesystem::path app_update_dir() { return app_folders().user_data_root / "update"; }

// The origin's closing slash makes the prefix end at the host's boundary, so a longer host name
// with the same beginning does not match.
bool is_under_update_origin(std::string_view url, std::string_view origin) {
  return !origin.empty() && url.starts_with(origin);
}

}  // namespace vesk

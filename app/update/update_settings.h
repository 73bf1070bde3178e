#pragma once
// Where the application's own updates come from: the download server's origin
// (service setting APP_UPDATE_ORIGIN), the manifest address of the update
// channel, the update folder and the limits every update obeys.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// The largest release file accepted, in bytes (3 * 10^8).
inline constexpr long long kAppUpdateMaxSetupBytes = 300000000;
// The least spacing of two automatic application checks, in seconds.
inline constexpr double kAppUpdateCheckIntervalS = 21600;
// The stored offer's file name in the update folder.
inline constexpr const char* kAppUpdateOfferFile = "offer.json";

// APP_UPDATE_ORIGIN, "https://<host>[:port]/": release files and the manifest
// are fetched only under it. Empty when unset or not of that form (plain
// HTTP is never accepted), which turns the self-update off.
std::string app_update_origin();

// The manifest address for this run: "<origin>test/latest.json" when
// VESK_UPDATE_CHANNEL is exactly "test", else "<origin>latest.json". Empty
// when `origin` is empty.
std::string app_update_url(std::string_view origin);

// The maker's web site named in the install failure message (APP_WEBSITE;
// the update origin when unset).
std::string app_website();

// user_data_root/update.
std::filesystem::path app_update_dir();

// True when `url` lies under `origin` (a plain comparison of the leading
// characters); never for an empty origin.
bool is_under_update_origin(std::string_view url, std::string_view origin);

}  // namespace vesk

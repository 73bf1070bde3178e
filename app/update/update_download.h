#pragma once
// Downloading an offered release into the update folder, and the stored
// update that a later start recognises without network.
//
// Update folder (user_data_root/update):
//   Vesk-Setup-Linux-<version>.AppImage        the verified release
//   Vesk-Setup-Linux-<version>.AppImage.part   while it downloads (owner-only)
//   offer.json                                 the offer of the verified file
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/update/release_offer.h"

namespace vesk {

// The data received is not the announced file: "bigger than announced" or
// "doesn't match its signature". Told apart from transport and file errors.
struct UpdateMismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using UpdateBodySink = std::function<void(std::string_view chunk)>;
// Fetches `url`: calls `on_open` once the final response is a success and
// before its body, then `sink` with each piece of at most 65536 bytes.
// Throws on every failure (an exception of `on_open` or `sink` passes through).
using UpdateOpener =
    std::function<void(const std::string& url, const std::function<void()>& on_open, const UpdateBodySink& sink)>;

// The whole download of a release (an AppImage of about 200 MB).
inline constexpr std::chrono::minutes kAppUpdateDownloadDeadline{30};

// The updater's HTTPS GET (User-Agent "Vesk-updater"); `timeout` bounds the
// connection and each wait for data. A redirect to an address outside
// `origin` (another host, plain HTTP) is refused with HttpError Refused.
UpdateOpener https_update_opener(std::string origin, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// SHA-256 of a file as 64 lower-case hexadecimal digits; throws
// std::filesystem::filesystem_error when it cannot be read.
std::string file_sha256(const std::filesystem::path& path);

// Fetches the offer's file into dest_dir and returns its path once its size
// and SHA-256 are the offer's. A matching file already there is returned
// without a request. Otherwise older "Vesk-Setup-*" entries are deleted and
// the body streams into an owner-only ".part" file (never more than the
// offer's size), fsynced and renamed into place. Throws UpdateMismatch, or
// the opener's or file system's error; the ".part" file never remains.
std::filesystem::path download_app_update(const AppUpdateOffer& offer, const std::filesystem::path& dest_dir,
                                          const UpdateOpener& opener,
                                          const std::function<void(long long done, long long total)>& progress = {});

// offer.json's text: the offer in the page form (", " and ": ", ASCII escapes).
std::string offer_file_text(const AppUpdateOffer& offer);

// The stored offer with its verified file when dest_dir/offer.json still
// passes the offer rules against `current` and its file matches; nothing
// otherwise. Never throws, logs nothing, deletes nothing.
std::optional<std::pair<AppUpdateOffer, std::filesystem::path>> restore_app_update(
    const std::filesystem::path& dest_dir, const std::optional<std::string>& current, std::string_view origin);

}  // namespace vesk

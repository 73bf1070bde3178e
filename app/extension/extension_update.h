#pragma once
// Keeps the application's copy of the extension current from the signed
// update manifest: the "extension" entry of a verified payload becomes an
// offer when it names a newer build under the update origin; the zip is
// downloaded under its size and SHA-256, installed in place of the folder,
// and kept with its offer ("extension.zip", "extension-offer.json") so that
// the next update pass can install it again without network.
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"
#include "app/update/update_download.h"

namespace vesk {

inline constexpr long long kExtensionUpdateMaxBytes = 50000000;
inline constexpr const char* kExtensionUpdateZip = "extension.zip";
inline constexpr const char* kExtensionUpdateOfferFile = "extension-offer.json";

// {version, url, sha256, size} or nothing. `origin` is the update origin
// the address must begin with.
std::optional<Json> extension_update_offer(const Json& payload, const std::optional<std::string>& current,
                                           const std::string& origin);

// "updated", "uptodate" or "failed" ("extension update: failed: ..." in the
// log). Download failures leave dest_dir and ext_dir as they were.
std::string run_extension_update(const Json& payload, const std::filesystem::path& dest_dir,
                                 const std::filesystem::path& ext_dir, const UpdateOpener& opener,
                                 const std::string& origin);

// Installs the retained zip again when its offer is newer than ext_dir's
// version and its SHA-256 still matches; never throws.
bool restore_extension_update(const std::filesystem::path& dest_dir, const std::filesystem::path& ext_dir);

}  // namespace vesk

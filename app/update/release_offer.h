#pragma once
// The release offer: from a verified update payload, whether a newer release
// is offered to this system, as the record the download, the stored offer and
// the page work with. Pure functions: no file, no network, no log.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct AppUpdateOffer {
  std::string version;             // "X.Y.Z"
  std::string url;                 // under the update origin
  std::string sha256;              // 64 lower-case hexadecimal digits
  long long size = 0;              // 1 .. kAppUpdateMaxSetupBytes
  std::vector<std::string> notes;  // at most 12 non-blank lines of at most 1000 code points

  friend bool operator==(const AppUpdateOffer&, const AppUpdateOffer&) = default;
};

// {"version", "url", "sha256", "size", "notes"} in that order.
Json offer_to_json(const AppUpdateOffer& offer);

// The offer of the payload's release entry (under `key`, "appimage" when
// empty) when its version is "X.Y.Z" and newer than `current`, its url lies
// under `origin`, its sha256 is 64 hexadecimal digits and its size is 1 to
// kAppUpdateMaxSetupBytes; nothing otherwise (also when `current` is absent
// or empty). Notes come from "notes_linux" when it is a list, else "notes".
std::optional<AppUpdateOffer> app_update_offer(const Json& payload, const std::optional<std::string>& current,
                                               std::string_view origin, std::string_view key = {});

// "Vesk-Setup-Linux-<version>.AppImage".
std::string app_update_file_name(std::string_view version);
// "appimage": the payload key of this system's release entry.
std::string app_update_entry_key();

}  // namespace vesk

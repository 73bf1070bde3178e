#pragma once
// Registry entries left by the product under its former name ("Vesk Legacy",
// the name of the old data folder): removed at start so that only the
// current entries remain, with the current context-menu verb installed again
// where the old one was.
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/user_registry.h"

namespace vesk::windows {

inline constexpr std::string_view kLegacyRunValueName = "Vesk Legacy";
inline constexpr std::string_view kLegacyToastAumid = "VeskLegacy.Desktop";
inline constexpr std::string_view kLegacyOpenWithAppKey = "Software\\Classes\\Applications\\Vesk Legacy.exe";
inline constexpr std::string_view kLegacyContextVerb = "VeskLegacy.MediaInfo";
// Per-extension verbs live below this key, one "<ext>\shell\<verb>" each.
inline constexpr std::string_view kFileAssociationsKeyPath = "Software\\Classes\\SystemFileAssociations";

// "Software\Classes\SystemFileAssociations\<extension>\shell\<verb>".
std::string context_verb_key(std::string_view extension, std::string_view verb);

// Removes the former name's autostart value, toast identity, "Open with" key
// and, below each of `extensions` (the media-info ones, with their dot), its
// context-menu verb. Never throws: each entry is removed on its own, a
// missing or locked one skipped. True when the legacy verb was found under
// at least one extension, so the caller installs the current one instead.
bool cleanup_legacy_registry(UserRegistry& registry, const std::vector<std::string_view>& extensions);

}  // namespace vesk::windows

#pragma once
// Settings supplied with a build rather than by the user: service addresses
// and keys. Each is read from the environment variable of its name when that
// is set, else from "vesk.conf" beside the executable (lines "NAME=value",
// "#" starting a comment), else it is empty, which turns its feature off.
#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr const char* kServiceSettingsFile = "vesk.conf";

std::string service_setting(std::string_view name);
// The same, reading the configuration file from `folder`.
std::string service_setting(std::string_view name, const std::filesystem::path& folder);

}  // namespace vesk

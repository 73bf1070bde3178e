#pragma once
// Which build of the browser extension is talking to the application, and
// whether it is older than the copy this application ships (in
// <base dir>/extension: "build-id.json" {id, builtAt}, "manifest.json"
// {version}). One record per process, rewritten by every valid request.
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// The shipped copy's build id, build time and manifest version; nothing for
// a missing or malformed file. Read afresh at every call.
std::optional<std::string> expected_extension_build_id();
std::optional<double> expected_extension_built_at();
std::optional<std::string> expected_extension_version();
// The manifest version of any extension folder, or nothing.
std::optional<std::string> extension_dir_version(const std::filesystem::path& ext_dir);

// Notes the build fields of one valid request (buildId, version, packaged,
// builtAt); true exactly when the outdated notice is to be raised now.
bool note_extension_build(const Json& message);
// Whether the extension seen in this run is older than the shipped copy.
bool extension_build_outdated();
// "none" before any request of this run, else "outdated" or "connected".
std::string extension_link_state();

// Tests start each case from a fresh record.
void reset_extension_build_state_for_tests();

}  // namespace vesk

#pragma once
// Brings the tool folder in line with the tool manifest. The tools that are
// missing or changed are streamed into a private ".dl-" folder inside the tool
// folder, hashed (SHA-256) in the same pass; only when every one has arrived
// intact are they renamed into place (mode 0755) and the stamp rewritten. A
// failure while downloading leaves the installed tools and the stamp exactly
// as they were, and the temporary folder never outlives the call.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// (bytes done, bytes total), after each chunk of up to 64 KiB written and hashed.
using InstallProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Installs the entries of the manifest's list that need it (bins_to_download)
// into `bin_dir` (persistent_bin_dir when empty), keeping the names in
// `keep` once installed. Returns the names installed, in manifest order.
// Throws ToolInstallError ("offline", "server", "corrupt", "disk") or a
// general failure (an unusable entry or name, a failing callback).
std::vector<std::string> install_bins(const Json& entries, const std::filesystem::path& bin_dir = {},
                                      const InstallProgress& progression = nullptr,
                                      const std::vector<std::string>& keep = {});

}  // namespace vesk

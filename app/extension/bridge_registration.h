#pragma once
// Registers the bridge program with the browsers present: the installer
// script "install_bridge.py" of the resource folder's "bridge" folder is run
// as a module by python3 and asked, in this order, to lay the bridge and the
// browsers' host manifests (install_linux) and the Firefox add-on file
// (install_firefox_xpi_linux). Packaged builds do it at every start; the
// uninstaller asks the same script to remove them (uninstall_linux).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// The browsers registered (the script's answer), or nothing when a step
// failed ("[bridge] installation Linux echouee : ..." in the log).
// `bridge_dir` defaults to <base dir>/bridge, `app_exe` to the program that
// starts this application again.
std::optional<Json> install_bridge_linux(const std::optional<std::filesystem::path>& bridge_dir = std::nullopt,
                                         const std::optional<std::string>& app_exe = std::nullopt);

struct BridgeRemoval {
  // "bridge (<item>)" for each item of uninstall_linux, then the paths of
  // uninstall_firefox_xpi_linux, in the order removed.
  std::vector<std::string> removed;
  // The script's message when a step failed (later steps did not run).
  std::optional<std::string> error;
};
BridgeRemoval uninstall_bridge_linux(const std::optional<std::filesystem::path>& bridge_dir = std::nullopt);

}  // namespace vesk

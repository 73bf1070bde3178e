#pragma once
// The browsers the extension can be added to on Linux: the fixed table, the
// detection of an installed one by its executable names on PATH (as `which`
// does), and its icon from the hicolor theme or the pixmaps folder as a
// data URL.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct ExtensionBrowser {
  std::string key;
  std::string name;
  std::vector<std::string> executables;  // in the order tried
  std::string icon;
};

const std::vector<ExtensionBrowser>& extension_browsers_linux();

// The path of browser `key` when installed: the first of its names found in
// the folders of `path_value` (PATH of the process when nothing is given).
std::optional<std::string> extension_browser_exe(const std::string& key,
                                                 const std::optional<std::string>& path_value = std::nullopt);

// "data:image/png;base64,..." of icon `name`: the first regular file among
// <root>/<size>/apps/<name>.png (roots in order, then sizes 48, 64, 128, 32,
// 256) and <pixmaps>/<name>.png; nothing when none. A read error throws.
std::optional<std::string> linux_icon_png(const std::string& name,
                                          const std::optional<std::vector<std::filesystem::path>>& roots = std::nullopt,
                                          const std::filesystem::path& pixmaps = "/usr/share/pixmaps");
std::optional<std::string> extension_browser_icon(const std::string& key);

// The installed browsers in table order: [{key, name, icon or null}].
Json list_extension_browsers();

}  // namespace vesk

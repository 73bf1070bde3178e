#pragma once
// The extension for installing by hand: the unpacked folder for the Chromium
// family ("extension"/"manifest.json") and the add-on file for the Firefox
// family ("extension-firefox"/"vesk.xpi") in the resource folder, shown to
// the user as a fresh copy in the data folder, and the one-click install
// that opens a browser on the store page or the add-on file.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// Starts a program with its arguments, not waited for.
using ProgramStarter = std::function<void(const std::vector<std::string>&)>;
void start_program_detached(const std::vector<std::string>& argv);

// {"chromium": bool, "firefox": bool}: whether each form is shipped.
Json extension_files_available(const std::filesystem::path& base_dir);
// Copies the family's folder to data_dir and opens the file manager on it:
// {"ok": true, "path"} or {"ok": false, "error"}.
Json show_extension_files(const std::string& family, const std::filesystem::path& base_dir,
                          const std::filesystem::path& data_dir, const ProgramStarter& start = start_program_detached);
// Opens browser `key` on the extension's store page or add-on file:
// {"ok": true} or {"ok": false, "error"}. Where neither is set, the family's
// files are shown to load by hand (as show_extension_files, copied to
// data_dir): {"ok": true, "path", "manual": family}. `path_value` as
// extension_browser_exe.
Json extension_install(const std::string& key, const std::filesystem::path& base_dir,
                       const std::filesystem::path& data_dir, const ProgramStarter& start = start_program_detached,
                       const std::optional<std::string>& path_value = std::nullopt);

}  // namespace vesk

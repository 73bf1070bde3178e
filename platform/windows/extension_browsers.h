#pragma once
// The browsers the extension can be added to on Windows, each found by its
// executable in its usual install folders (below the program files folders
// and the user's local application data), and shown by its own icon.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::windows {

enum class InstallRoot { ProgramFiles, ProgramFilesX86, LocalAppData };

// One place a browser's executable may be: a folder below a root.
struct BrowserLocation {
  InstallRoot root = InstallRoot::ProgramFiles;
  std::string_view path;  // below the root, backslashes
};

struct WindowsBrowser {
  std::string_view key;                    // as the page and the install command name it
  std::string_view name;                   // shown to the user
  std::vector<BrowserLocation> locations;  // in the order tried
};

// The 14 supported browsers, in display order.
const std::vector<WindowsBrowser>& extension_browsers();

// The roots of a machine: the 64-bit and 32-bit program files folders and
// the user's local application data; an empty one is not looked at.
struct InstallFolders {
  std::string program_files;
  std::string program_files_x86;
  std::string local_app_data;
};

// The roots this process sees: %ProgramFiles%, %ProgramFiles(x86)% and
// %LOCALAPPDATA% (all empty off Windows).
InstallFolders install_folders();

// The executable of browser `key` (exact, case-sensitive): the first of its
// locations, in the row's order, that is a regular file (a link to one
// counts), as the root joined with the location (in the system's
// separators: backslashes on Windows). Nothing for
// an unknown key, which looks at no file, or when none is found.
std::optional<std::string> extension_browser_exe(std::string_view key, const InstallFolders& folders);

struct InstalledBrowser {
  std::string key;
  std::string name;
  std::string exe;
  std::optional<std::string> icon;  // a PNG data URL, nothing when the program has none
};

// The installed browsers in table order, each with its icon from `icon`
// (empty: exe_icon_png at its default size). An icon that fails leaves that
// browser without one and the next browser follows.
using IconOf = std::function<std::optional<std::string>(const std::string& exe)>;
std::vector<InstalledBrowser> installed_extension_browsers(const InstallFolders& folders, const IconOf& icon = {});

}  // namespace vesk::windows

/*
 * Finds which of a fixed set of browsers are installed by testing known places for each one's
 * executable. The table gives every browser its places in the order tried; extension_browser_exe
 * joins each with its root folder and stops at the first regular file, and
 * installed_extension_browsers runs that lookup over the whole table and adds an icon. The root
 * folders are passed in by the caller, so a lookup can run against a made-up folder tree, and only
 * the table is kept between calls.
 */
#include "platform/windows/extension_browsers.h"

#include <filesystem>
#include <system_error>

#include "platform/windows/exe_icon.h"

#if defined(_WIN32)
#include "platform/windows/system_identity.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

namespace {

constexpr InstallRoot kPrograms = InstallRoot::ProgramFiles;
constexpr InstallRoot kPrograms32 = InstallRoot::ProgramFilesX86;
constexpr InstallRoot kLocal = InstallRoot::LocalAppData;

// LocalAppData leaves the switch, so the last return serves it. The result refers into `folders`,
// which must outlive it.
const std::string& root_folder(InstallRoot root, const InstallFolders& folders) {
  switch (root) {
    case InstallRoot::ProgramFiles: return folders.program_files;
    case InstallRoot::ProgramFilesX86: return folders.program_files_x86;
    case InstallRoot::LocalAppData: break;
  }
  return folders.local_app_data;
}

// On Windows a narrow string would be read in the process's code page and could miss a folder with
// other letters in its name, hence the wide path.
std::filesystem::path file_path(const std::string& text) {
#if defined(_WIN32)
  return std::filesystem::path(to_wide(text));
#else
  return std::filesystem::path(text);
#endif
}

#if defined(_WIN32)
constexpr char kSeparator = '\\';
// The wide environment: a user folder's name need not fit the ANSI code page.
std::string environment(const wchar_t* name) { return environment_value(name).value_or(""); }
#else
constexpr char kSeparator = '/';
#endif

// The root joined with the location, in the system's separators.
std::string joined(const std::string& root, std::string_view location) {
  // The root must not be empty, as back() below has no character to read then;
  // extension_browser_exe skips empty roots before calling.
  std::string path = root;
  if (path.back() != '\\' && path.back() != '/') path += kSeparator;
  // Only the location's backslashes are changed, the root stays as given: off Windows, "/tmp/pf"
  // and "Zen Browser\zen.exe" give "/tmp/pf/Zen Browser/zen.exe".
  for (char c : location) path += c == '\\' ? kSeparator : c;
  return path;
}

}  // namespace

const std::vector<WindowsBrowser>& extension_browsers() {
  // clang-format off
  static const std::vector<WindowsBrowser> kBrowsers = {
      {"chrome", "Chrome", {{kPrograms, "Google\\Chrome\\Application\\chrome.exe"},
                            {kPrograms32, "Google\\Chrome\\Application\\chrome.exe"},
                            {kLocal, "Google\\Chrome\\Application\\chrome.exe"}}},
      {"edge", "Edge", {{kPrograms32, "Microsoft\\Edge\\Application\\msedge.exe"},
                        {kPrograms, "Microsoft\\Edge\\Application\\msedge.exe"},
                        {kLocal, "Microsoft\\Edge\\Application\\msedge.exe"}}},
      {"brave", "Brave", {{kPrograms, "BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
                          {kPrograms32, "BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
                          {kLocal, "BraveSoftware\\Brave-Browser\\Application\\brave.exe"}}},
      {"opera", "Opera", {{kLocal, "Programs\\Opera\\launcher.exe"},
                          {kLocal, "Programs\\Opera\\opera.exe"},
                          {kPrograms, "Opera\\launcher.exe"},
                          {kPrograms32, "Opera\\launcher.exe"}}},
      {"opera-gx", "Opera GX", {{kLocal, "Programs\\Opera GX\\launcher.exe"},
                                {kLocal, "Programs\\Opera GX\\opera.exe"},
                                {kPrograms, "Opera GX\\launcher.exe"}}},
      {"vivaldi", "Vivaldi", {{kLocal, "Vivaldi\\Application\\vivaldi.exe"},
                              {kPrograms, "Vivaldi\\Application\\vivaldi.exe"},
                              {kPrograms32, "Vivaldi\\Application\\vivaldi.exe"}}},
      {"thorium", "Thorium", {{kLocal, "Thorium\\Application\\thorium.exe"},
                              {kPrograms, "Thorium\\Application\\thorium.exe"}}},
      {"yandex", "Yandex Browser", {{kLocal, "Yandex\\YandexBrowser\\Application\\browser.exe"},
                                    {kPrograms, "Yandex\\YandexBrowser\\Application\\browser.exe"},
                                    {kPrograms32, "Yandex\\YandexBrowser\\Application\\browser.exe"}}},
      {"coccoc", "Coc Coc", {{kLocal, "CocCoc\\Browser\\Application\\browser.exe"},
                             {kPrograms, "CocCoc\\Browser\\Application\\browser.exe"},
                             {kPrograms32, "CocCoc\\Browser\\Application\\browser.exe"}}},
      {"firefox", "Firefox", {{kPrograms, "Mozilla Firefox\\firefox.exe"},
                              {kPrograms32, "Mozilla Firefox\\firefox.exe"},
                              {kLocal, "Mozilla Firefox\\firefox.exe"}}},
      {"zen", "Zen", {{kPrograms, "Zen Browser\\zen.exe"},
                      {kLocal, "Zen Browser\\zen.exe"}}},
      {"librewolf", "LibreWolf", {{kPrograms, "LibreWolf\\librewolf.exe"},
                                  {kPrograms32, "LibreWolf\\librewolf.exe"},
                                  {kLocal, "LibreWolf\\librewolf.exe"}}},
      {"floorp", "Floorp", {{kPrograms, "Ablaze Floorp\\floorp.exe"},
                            {kLocal, "Ablaze Floorp\\floorp.exe"}}},
      {"waterfox", "Waterfox", {{kPrograms, "Waterfox\\waterfox.exe"},
                                {kPrograms32, "Waterfox\\waterfox.exe"},
                                {kLocal, "Waterfox\\waterfox.exe"}}},
  };
  // clang-format on
  return kBrowsers;
}

InstallFolders install_folders() {
#if defined(_WIN32)
  // The order must follow the fields of InstallFolders: all three are strings, so a swap would
  // still compile. An unset variable becomes an empty root, which the lookup passes over.
  return {environment(L"ProgramFiles"), environment(L"ProgramFiles(x86)"), environment(L"LOCALAPPDATA")};
#else
  return {};
#endif
}

std::optional<std::string> extension_browser_exe(std::string_view key, const InstallFolders& folders) {
  for (const WindowsBrowser& browser : extension_browsers()) {
    if (browser.key != key) continue;
    for (const BrowserLocation& location : browser.locations) {
      const std::string& root = root_folder(location.root, folders);
      if (root.empty()) continue;
      std::string candidate = joined(root, location.path);
      std::error_code error;
      // With the error code argument, a folder that cannot be read counts as not found instead of
      // throwing, and the next location is tried.
      if (std::filesystem::is_regular_file(file_path(candidate), error)) return candidate;
    }
    // Each key has a single row, so once its locations are used up no later row can match.
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<InstalledBrowser> installed_extension_browsers(const InstallFolders& folders, const IconOf& icon) {
  std::vector<InstalledBrowser> found;
  for (const WindowsBrowser& browser : extension_browsers()) {
    std::optional<std::string> exe = extension_browser_exe(browser.key, folders);
    if (!exe) continue;
    // Copies the key and name out of the table; the icon starts as nothing and is filled in below.
    InstalledBrowser entry{std::string(browser.key), std::string(browser.name), *exe, std::nullopt};
    // `icon` is the caller's function and may throw anything. Catching it here keeps the browser
    // in the list, since its executable was already found, and lets the loop go on.
    try {
      entry.icon = icon ? icon(*exe) : exe_icon_png(*exe);
    } catch (...) {
      entry.icon.reset();
    }
    found.push_back(std::move(entry));
  }
  return found;
}

}  // namespace vesk::windows

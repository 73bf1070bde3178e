// The browsers the extension can be added to, found in their install folders.
#include "platform/windows/extension_browsers.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/windows/temp_folder.h"

#if defined(_WIN32)
#include "tests/windows/icon_fixture.h"
#endif

namespace vesk::windows {
namespace {

namespace fs = std::filesystem;

// Stand-in install roots in a folder of the test's own.
struct Machine {
  // Declared before roots, whose initialisers read its path: members are initialised in the order
  // of their declaration.
  test::TempFolder folder{"vesk-browsers"};
  InstallFolders roots{(folder.path() / "Program Files").string(), (folder.path() / "Program Files (x86)").string(),
                       (folder.path() / "Local").string()};

  // Lays a stand-in file at `location` (backslashes) below `root`.
  fs::path install(const std::string& root, const std::string& location, const std::string& bytes = "stand-in") const {
    // Adds the location one part at a time, because a backslash separates folders only on Windows;
    // elsewhere the whole location would become a single file name.
    fs::path file(root);
    // For "Vivaldi\Application\vivaldi.exe" the backslashes are found at 7 and 19, giving two
    // folders. The third search finds none, so the rest from 20 on is the file name and the loop
    // ends.
    for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
      end = location.find('\\', start);
      file /= location.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    fs::create_directories(file.parent_path());
    test::TempFolder::write_to(file, bytes);
    return file;
  }
};

TEST(ExtensionBrowsers, FourteenBrowsersInDisplayOrder) {
  std::vector<std::string> keys;
  std::set<std::string> distinct;
  for (const WindowsBrowser& browser : extension_browsers()) {
    keys.emplace_back(browser.key);
    distinct.emplace(browser.key);
    EXPECT_FALSE(browser.name.empty());
    // An assertion, since the loop below would pass without checking anything if the list were
    // empty.
    ASSERT_FALSE(browser.locations.empty()) << browser.key;
    for (const BrowserLocation& location : browser.locations) {
      EXPECT_EQ(location.path.substr(location.path.size() - 4), ".exe") << browser.key;
    }
  }
  // Compares whole vectors, so a browser added, removed or moved in the table has to be changed
  // here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"chrome", "edge", "brave", "opera", "opera-gx", "vivaldi", "thorium",
                                            "yandex", "coccoc", "firefox", "zen", "librewolf", "floorp", "waterfox"}));
  EXPECT_EQ(distinct.size(), 14u);
  // Indexes count from 0 in the order above: 4 is "opera-gx", 7 is "yandex" and 8 is "coccoc".
  EXPECT_EQ(extension_browsers()[4].name, "Opera GX");
  EXPECT_EQ(extension_browsers()[8].name, "Coc Coc");
  EXPECT_EQ(extension_browsers()[7].name, "Yandex Browser");
}

// The steps share one machine and build on each other: files laid down earlier stay there for the
// later checks.
TEST(ExtensionBrowsers, TheFirstLocationThatHoldsTheProgramWins) {
  Machine machine;
  const InstallFolders& roots = machine.roots;
  EXPECT_EQ(extension_browser_exe("chrome", roots), std::nullopt) << "nothing installed";

  // Per user only, then also for the machine: the program files copy first.
  fs::path local = machine.install(roots.local_app_data, "Google\\Chrome\\Application\\chrome.exe");
  // Only the per-user copy exists so far, so the search has to go past the empty program folders
  // to reach it.
  EXPECT_EQ(extension_browser_exe("chrome", roots), local.string());
  fs::path machine_wide = machine.install(roots.program_files, "Google\\Chrome\\Application\\chrome.exe");
  EXPECT_EQ(extension_browser_exe("chrome", roots), machine_wide.string());

  // Edge installs in the 32-bit folder: looked at before the 64-bit one.
  machine.install(roots.program_files, "Microsoft\\Edge\\Application\\msedge.exe");
  // Both copies of Edge exist by now, so the result shows which root comes first and not merely
  // which one holds a file.
  fs::path edge = machine.install(roots.program_files_x86, "Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(extension_browser_exe("edge", roots), edge.string());

  // A folder named like the program is passed over.
  fs::create_directories(fs::path(roots.local_app_data) / "Programs" / "Opera" / "launcher.exe");
  // Lies beside the launcher.exe folder, so the search must reject that entry for being a folder
  // and go on to this name.
  fs::path opera = machine.install(roots.local_app_data, "Programs\\Opera\\opera.exe");
  EXPECT_EQ(extension_browser_exe("opera", roots), opera.string());

  // Keys are exact; an unknown one finds nothing.
  EXPECT_EQ(extension_browser_exe("Chrome", roots), std::nullopt);
  EXPECT_EQ(extension_browser_exe("chromium", roots), std::nullopt);

  // A root the machine does not have is not looked at.
  InstallFolders no_local = roots;
  no_local.local_app_data.clear();
  // The browser is still on disk under the old root, so finding nothing comes from the emptied
  // root alone.
  EXPECT_EQ(extension_browser_exe("opera", no_local), std::nullopt);
}

TEST(ExtensionBrowsers, TheListHoldsTheInstalledOnesInTableOrderWithTheirIcons) {
  Machine machine;
  const InstallFolders& roots = machine.roots;
  EXPECT_TRUE(installed_extension_browsers(roots, [](const std::string&) { return std::nullopt; }).empty());

  // Installed in the order Firefox, Vivaldi, Chrome and in three different roots, while the result
  // is expected as Chrome, Vivaldi, Firefox. Neither the order of installation nor the root
  // decides the order of the list.
  machine.install(roots.program_files, "Mozilla Firefox\\firefox.exe");
  machine.install(roots.local_app_data, "Vivaldi\\Application\\vivaldi.exe");
  fs::path chrome = machine.install(roots.program_files_x86, "Google\\Chrome\\Application\\chrome.exe");
  std::vector<std::string> asked;
  std::vector<InstalledBrowser> found = installed_extension_browsers(roots, [&](const std::string& exe) {
    // Noted before the throw below, so the browser with the failing icon is counted too.
    asked.push_back(exe);
    if (exe.find("vivaldi") != std::string::npos) throw std::runtime_error("unreadable icon");
    return std::optional<std::string>("data:image/png;base64,icon-of-" + fs::path(exe).stem().string());
  });
  // Stops the test here on a wrong count, since the checks below index up to 2.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].key, "chrome");
  EXPECT_EQ(found[0].name, "Chrome");
  EXPECT_EQ(found[0].exe, chrome.string());
  EXPECT_EQ(found[0].icon, "data:image/png;base64,icon-of-chrome");
  EXPECT_EQ(found[1].key, "vivaldi");
  EXPECT_EQ(found[1].icon, std::nullopt) << "a failing icon leaves only that browser without one";
  EXPECT_EQ(found[2].key, "firefox");
  EXPECT_EQ(found[2].icon, "data:image/png;base64,icon-of-firefox");
  // The icon is asked for once per browser found, and not for browsers that are absent.
  EXPECT_EQ(asked.size(), 3u);
}

#if defined(_WIN32)
TEST(ExtensionBrowsers, TheSystemsFoldersAndAnInstalledBrowsersOwnIcon) {
  InstallFolders system = install_folders();
  EXPECT_FALSE(system.program_files.empty());
  EXPECT_FALSE(system.local_app_data.empty());
  // A user folder outside the ANSI code page comes through whole, in UTF-8.
  wchar_t saved[1024] = {};
  // The variable belongs to the whole process, so its value is kept here and put back after the
  // check.
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 1024), 0u);
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\Jos\u00e9 \u4e2d\\AppData\\Local"));
  // The two characters outside ASCII, U+00E9 and U+4E2D, become C3 A9 and E4 B8 AD in UTF-8. A
  // mismatch does not end the test, so the line that restores the variable still runs.
  EXPECT_EQ(install_folders().local_app_data, "C:\\Users\\Jos\xc3\xa9 \xe4\xb8\xad\\AppData\\Local");
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved);

  Machine machine;
  const fs::path brave =
      fs::path(machine.roots.local_app_data) / "BraveSoftware" / "Brave-Browser" / "Application" / "brave.exe";
  ASSERT_TRUE(test::write_program_with_icon(brave, {test::large_pattern()}));
  // Called without an icon function, so the default one reads the icon written into the program
  // above.
  std::vector<InstalledBrowser> found = installed_extension_browsers(machine.roots);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].key, "brave");
  EXPECT_EQ(found[0].exe, brave.string());
  ASSERT_TRUE(found[0].icon);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix check.
  EXPECT_EQ(found[0].icon->rfind("data:image/png;base64,", 0), 0u);
}
#else
TEST(ExtensionBrowsers, ALinkToTheProgramCountsAndNoFoldersOffWindows) {
  Machine machine;
  fs::path target = machine.folder.write("elsewhere/firefox");
  fs::create_directories(fs::path(machine.roots.program_files) / "Mozilla Firefox");
  fs::create_symlink(target, fs::path(machine.roots.program_files) / "Mozilla Firefox" / "firefox.exe");
  // The answer is the path of the link in the install folder, not that of its target.
  EXPECT_EQ(extension_browser_exe("firefox", machine.roots),
            (fs::path(machine.roots.program_files) / "Mozilla Firefox" / "firefox.exe").string());
  fs::remove(target);  // a dangling link is no program
  EXPECT_EQ(extension_browser_exe("firefox", machine.roots), std::nullopt);

  InstallFolders none = install_folders();
  // Off Windows all three roots are empty, which the search treats as folders the machine does not
  // have.
  EXPECT_TRUE(none.program_files.empty() && none.program_files_x86.empty() && none.local_app_data.empty());
}
#endif

}  // namespace
}  // namespace vesk::windows

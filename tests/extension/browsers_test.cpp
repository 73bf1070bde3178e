/*
 * Exercises the code that finds a browser on a search path, turns its icon into a data URL, and
 * shows or installs the extension's files. Each test builds a small file tree in temporary folders
 * and passes those folders in, so results depend on the files it lays out. The install tests hand
 * over a starter that records command lines instead of running them, and then check both the
 * returned JSON and the recorded commands. The order inside a test matters, because files added
 * between two calls are what change the answer.
 */
#include "app/extension/browsers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/extension/manual_install.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first, since opening the stream does not create them. The mode is set
// after the write, so the umask has no say in it. The default 0755 makes the file pass as a
// program.
void put(const fs::path& file, const std::string& bytes = "x", fs::perms mode = fs::perms(0755)) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  fs::permissions(file, mode);
}

// The path lists a, b and c in that order. The case for "chrome" shows that an earlier name wins
// over an earlier folder only when it can be run.
TEST(ExtensionBrowsers, WhichRulesOfTheTable) {
  test::TempDir d;
  put(d / "a/google-chrome");
  put(d / "b/google-chrome-stable");
  put(d / "a/firefox", "x", fs::perms(0644));  // not executable
  fs::create_directories(d / "a/chromium");    // a folder
  put(d / "b/firefox");
  fs::create_directories(d / "c");
  fs::create_symlink(d / "b/firefox", d / "c/librewolf");
  std::string path = (d / "a").string() + ":" + (d / "b").string() + ":" + (d / "c").string();
  EXPECT_EQ(extension_browser_exe("chrome", path), (d / "b/google-chrome-stable").string());  // name order first
  EXPECT_EQ(extension_browser_exe("firefox", path), (d / "b/firefox").string());
  // The one entry of this name is the folder a/chromium, and a folder is not a program even though
  // its execute bits are set.
  EXPECT_EQ(extension_browser_exe("chromium", path), std::nullopt);
  EXPECT_EQ(extension_browser_exe("librewolf", path), (d / "c/librewolf").string());  // the link, unresolved
  // Browser keys are matched with their case, so "Chrome" is not "chrome".
  EXPECT_EQ(extension_browser_exe("Chrome", path), std::nullopt);
  EXPECT_EQ(extension_browser_exe("chrome", ""), std::nullopt);
}

// Every file holds different text, so the base64 in the answer tells which file was picked.
TEST(ExtensionBrowsers, IconSearchOrder) {
  test::TempDir d;
  std::vector<fs::path> roots{d / "usr", d / "local"};
  auto icon = [&](const std::string& name) { return linux_icon_png(name, roots, d / "pixmaps"); };
  // Within one root the 48x48 icon is taken before the 256x256 one: the answer c21hbGw= is
  // "small".
  put(d / "usr/256x256/apps/one.png", "big");
  put(d / "usr/48x48/apps/one.png", "small");
  // The root counts before the size: usr holds only 256x256 and still wins over the 48x48 icon in
  // local.
  put(d / "usr/256x256/apps/two.png", "usr256");
  put(d / "local/48x48/apps/two.png", "local48");
  // The 32x32 icon also goes before 256x256, so the largest size is not the preferred one.
  put(d / "usr/32x32/apps/three.png", "32");
  put(d / "usr/256x256/apps/three.png", "256");
  // A folder with an icon's name is passed over, and the search goes on to the pixmaps folder.
  fs::create_directories(d / "usr/48x48/apps/four.png");
  put(d / "pixmaps/four.png", "pix");
  put(d / "pixmaps/empty.png", "");
  EXPECT_EQ(icon("one"), "data:image/png;base64,c21hbGw=");
  EXPECT_EQ(icon("two"), "data:image/png;base64,dXNyMjU2");
  EXPECT_EQ(icon("three"), "data:image/png;base64,MzI=");
  EXPECT_EQ(icon("four"), "data:image/png;base64,cGl4");
  // An empty file still counts as found and gives a data URL without content, unlike a missing
  // one, which gives nullopt.
  EXPECT_EQ(icon("empty"), "data:image/png;base64,");
  EXPECT_EQ(icon("none"), std::nullopt);
}

class ManualInstall : public ::testing::Test {
 protected:
  // The log goes to the test's own folder. The members, data among them, are constructed before
  // this body runs.
  ManualInstall() { app_log().reattach(data / "app.log"); }
  std::vector<std::vector<std::string>> started;
  // Keeps each command line in call order and starts nothing, so the size of started is the number
  // of programs that would have run.
  ProgramStarter starter = [this](const std::vector<std::string>& argv) { started.push_back(argv); };
  test::TempDir base, data;
};

TEST_F(ManualInstall, AvailabilityAndShownCopies) {
  EXPECT_EQ(extension_files_available(base.path()), (Json{{"chromium", false}, {"firefox", false}}));
  put(base / "extension/manifest.json", "{}", fs::perms(0644));
  put(base / "extension/js/a.js", "1", fs::perms(0644));
  // An empty Firefox folder does not make the files available.
  fs::create_directories(base / "extension-firefox");
  EXPECT_EQ(extension_files_available(base.path()), (Json{{"chromium", true}, {"firefox", false}}));
  // The files are keyed by family here: "chrome" is refused although extension_install knows it as
  // a browser.
  EXPECT_EQ(show_extension_files("chrome", base.path(), data.path(), starter),
            (Json{{"ok", false}, {"error", "unknown browser"}}));
  EXPECT_EQ(show_extension_files("firefox", base.path(), data.path(), starter)["error"],
            "These files are not included in this version of Vesk.");
  EXPECT_TRUE(started.empty());
  // A leftover from an earlier copy must be gone afterwards, so the shown folder is replaced and
  // not merged.
  put(data / "extension/stale.js", "old", fs::perms(0644));
  Json shown = show_extension_files("chromium", base.path(), data.path(), starter);
  EXPECT_EQ(shown, (Json{{"ok", true}, {"path", (data / "extension").string()}}));
  EXPECT_TRUE(fs::exists(data / "extension/js/a.js"));
  EXPECT_FALSE(fs::exists(data / "extension/stale.js"));
  put(base / "extension-firefox/vesk.xpi", "xpi", fs::perms(0644));
  // For Firefox the returned path names the package itself, while the command recorded below opens
  // the folder holding it.
  EXPECT_EQ(show_extension_files("firefox", base.path(), data.path(), starter)["path"],
            (data / "extension-firefox/vesk.xpi").string());
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[1], (std::vector<std::string>{"xdg-open", (data / "extension-firefox").string()}));
}

TEST_F(ManualInstall, InstallOpensTheBrowserOnItsTarget) {
  put(data / "bin/librewolf");
  std::string path = (data / "bin").string();
  // The path holds librewolf alone, so the lookup fails before anything is started.
  EXPECT_EQ(extension_install("chrome", base.path(), data.path(), starter, path),
            (Json{{"ok", false}, {"error", "Browser not found."}}));
  put(base / "extension-firefox/vesk.xpi", "xpi", fs::perms(0644));
  EXPECT_EQ(extension_install("librewolf", base.path(), data.path(), starter, path), (Json{{"ok", true}}));
  ASSERT_EQ(started.size(), 1u);
  // The browser gets the package from the base folder directly; no copy in the data folder is
  // involved.
  EXPECT_EQ(started[0], (std::vector<std::string>{(data / "bin/librewolf").string(),
                                                  (base / "extension-firefox/vesk.xpi").string()}));
}

// With no store page set, a Chromium-family browser is not started: its
// files are shown to load by hand, where this version includes them.
TEST_F(ManualInstall, WithoutAStorePageTheFilesAreShownInstead) {
  test::ScopedEnv listing{"CHROME_WEB_STORE_LISTING", ""};
  put(data / "bin/chromium");
  std::string path = (data / "bin").string();
  // Kept apart from data, which holds the fake browser, so this folder receives only the copied
  // files.
  test::TempDir docs;
  EXPECT_EQ(extension_install("chromium", base.path(), docs.path(), starter, path),
            (Json{{"ok", false},
                  {"error",
                   "No store page is set for this browser, and this version of Vesk does not include the "
                   "extension's files."}}));
  EXPECT_TRUE(started.empty());
  put(base / "extension/manifest.json", "{}", fs::perms(0644));
  // The same call now succeeds because the manifest exists. The "manual" member tells the caller
  // that the user has to load the files.
  EXPECT_EQ(extension_install("chromium", base.path(), docs.path(), starter, path),
            (Json{{"ok", true}, {"path", (docs / "extension").string()}, {"manual", "chromium"}}));
  EXPECT_TRUE(fs::exists(docs / "extension/manifest.json"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", (docs / "extension").string()}));
}

}  // namespace
}  // namespace vesk

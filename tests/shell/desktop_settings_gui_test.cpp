// The desktop's switches in Settings, used as a person would: start with the
// session writes and removes the autostart entry, "Open with" registers and
// unregisters the entry, close to the tray is saved, and the theme changes
// the page and the window frame together.
#include <gtest/gtest.h>

#include <QMainWindow>

#include "app/core/json_store.h"
#include "app/core/packaged_build.h"
#include "app/core/user_settings.h"
#include "app/shell/backend.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/frame_state.h"
#include "app/shell/window_shell.h"
#include "platform/desktop.h"
#include "tests/shell/file_dialog_input.h"
#include "tests/shell/page_input.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::click;
using test::wait_for_page;

class DesktopSettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_page_test_folders(dir / "data");
    server = std::make_unique<webview::PageServer>(test::stand_in_page_folder());
    frame_state_reset_for_tests();
  }
  void TearDown() override {
    window_shell_reset_for_tests();
    std::error_code ec;
    fs::remove(desktop::autostart_file("Vesk"), ec);
    fs::remove(desktop::applications_file(), ec);
  }
  webview::WebWindow& open() {
    window = test::open_stand_in_page(backend, *server, "light", "&tab=settings");
    webview::WebWindow& w = **window;
    set_main_window(&w);
    EXPECT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Ready'"));
    // The desktop switches are read once the page is ready.
    EXPECT_TRUE(wait_for_page(w, "document.getElementById('tab-settings').dataset.desktop === 'read'"));
    return w;
  }
  static std::string status(webview::WebWindow& w) {
    return w.evaluate_js("document.getElementById('status').textContent").get<std::string>();
  }
  static bool checked(webview::WebWindow& w, const std::string& id) {
    return w.evaluate_js("document.getElementById('" + id + "').checked") == true;
  }
  std::string frame_colour(webview::WebWindow& w) {
    return test::on_gui([&w] { return w.native()->palette().color(QPalette::Window).name().toStdString(); });
  }

  test::TempDir dir;
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::ScopedWindow> window;
};

// The switches are read after the page is ready: an entry already there
// still shows as ticked, and the page is ready before it is read.
TEST_F(DesktopSettingsPage, AStartEntryAlreadyThereShowsTickedOnceThePageIsReady) {
  ASSERT_TRUE(set_autostart_enabled(true));
  webview::WebWindow& w = open();
  EXPECT_TRUE(checked(w, "start-with-session"));
  EXPECT_EQ(w.evaluate_js("window.__vesk.ready"), true);
}

TEST_F(DesktopSettingsPage, StartWithTheSessionAndOpenWithFollowTheirSwitches) {
  webview::WebWindow& w = open();
  fs::path autostart = desktop::autostart_file("Vesk");
  EXPECT_FALSE(checked(w, "start-with-session"));
  click(w, "#start-with-session");
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(autostart); }));
  EXPECT_TRUE(wait_for_page(w, "document.getElementById('status').textContent === 'Vesk starts with the session'"));
  EXPECT_NE(test::read_file(autostart).find("\"--tray\"\n"), std::string::npos);
  EXPECT_EQ(read_json_file_safe(settings_file_path(), Json())["startWithWindows"], true);

  // A build from source cannot register: the switch is off and disabled,
  // with the reason beside it.
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('open-with').disabled"));
  EXPECT_FALSE(checked(w, "open-with"));
  EXPECT_EQ(w.evaluate_js("document.getElementById('open-with-reason').hidden"), false);
  EXPECT_EQ(w.evaluate_js("document.getElementById('open-with-reason').textContent"),
            "(Only available in the packaged app, not in dev mode)");
  test::save_screenshot(w, "settings_open_with_unavailable.png");
  {
    ScopedPackagedBuild packaged(true);
    click(w, "#settings-reload");
    ASSERT_TRUE(wait_for_page(w, "!document.getElementById('open-with').disabled"));
    EXPECT_EQ(w.evaluate_js("document.getElementById('open-with-reason').hidden"), true);
    click(w, "#open-with");
    ASSERT_TRUE(test::wait_until([] { return desktop::open_with_registered(); }));
    EXPECT_TRUE(wait_for_page(w, "document.getElementById('status').textContent.includes('is offered in')"));
    EXPECT_NE(test::read_file(desktop::applications_file()).find("MimeType="), std::string::npos);
    test::save_screenshot(w, "settings_desktop_switches.png");
    click(w, "#open-with");
    ASSERT_TRUE(test::wait_until([] { return !desktop::open_with_registered(); }));
    // Its answer comes after the files are gone: the next switch's message
    // must not be overwritten by it.
    EXPECT_TRUE(wait_for_page(w, "document.getElementById('status').textContent.includes('no longer offered')"));
  }

  click(w, "#start-with-session");
  ASSERT_TRUE(test::wait_until([&] { return !fs::exists(autostart); }));
  EXPECT_TRUE(
      wait_for_page(w, "document.getElementById('status').textContent === 'Vesk no longer starts with the session'"));
  EXPECT_FALSE(checked(w, "start-with-session"));
  EXPECT_EQ(read_json_file_safe(settings_file_path(), Json())["startWithWindows"], false);

  // Close to the tray is an ordinary setting, saved with the others.
  click(w, "[data-setting='minimizeToTray']");
  click(w, "#settings-save");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('settings-state').textContent === 'Saved'"));
  EXPECT_FALSE(read_setting_bool(settings_file_path(), "minimizeToTray", true));
}

TEST_F(DesktopSettingsPage, TheThemeColoursThePageAndTheFrame) {
  webview::WebWindow& w = open();
  EXPECT_EQ(frame_colour(w), "#ecebe9");
  test::save_screenshot(w, "settings_light.png");
  // Keyboard on the closed list: System -> Light -> Dark.
  w.evaluate_js("document.querySelector(\"[data-setting='appTheme']\").focus(); true");
  test::press_key(w, Qt::Key_Down);
  test::press_key(w, Qt::Key_Down);
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.scheme === 'dark'"));
  ASSERT_TRUE(test::wait_until([&] { return frame_state().scheme_page == "dark"; }));
  EXPECT_TRUE(test::wait_until([&] { return frame_colour(w) == "#1a1a18"; })) << frame_colour(w);
  test::save_screenshot(w, "settings_dark.png");

  click(w, "#settings-save");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('settings-state').textContent === 'Saved'"));
  EXPECT_EQ(startup_scheme(), "dark") << "the next start opens dark";
}

// The title bar's theme button is a choice the next start keeps; the
// download folder is picked in the window's folder dialog.
TEST_F(DesktopSettingsPage, TheTitleBarsThemeButtonAndTheFolderPickerAreSaved) {
  webview::WebWindow& w = open();
  auto stored = [](const char* key) {
    return read_json_file_safe(settings_file_path(), Json::object()).value(key, Json());
  };
  click(w, "#scheme-toggle");
  ASSERT_TRUE(wait_for_page(w, "document.documentElement.dataset.scheme === 'dark'"));
  ASSERT_TRUE(test::wait_until([&] { return stored("appTheme") == "dark"; })) << stored("appTheme");
  EXPECT_EQ(w.evaluate_js("document.querySelector(\"[data-setting='appTheme']\").value"), "dark");
  EXPECT_EQ(startup_scheme(), "dark");
  click(w, "#scheme-toggle");
  ASSERT_TRUE(test::wait_until([&] { return stored("appTheme") == "light"; })) << stored("appTheme");

  fs::path chosen = dir / "Downloads here";
  fs::create_directories(chosen);
  click(w, "#settings-output-browse");
  test::AnsweredDialog dialog = test::answer_file_dialog(chosen.string());
  ASSERT_TRUE(dialog.shown);
  EXPECT_EQ(dialog.mode, QFileDialog::Directory);
  ASSERT_TRUE(wait_for_page(
      w, "document.querySelector(\"[data-setting='defaultOutput']\").value === " + Json(chosen.string()).dump()));
  click(w, "#settings-save");
  ASSERT_TRUE(wait_for_page(w, "document.getElementById('settings-state').textContent === 'Saved'"));
  EXPECT_EQ(stored("defaultOutput"), chosen.string());
  EXPECT_EQ(stored("appTheme"), "light");
  test::save_screenshot(w, "settings_folder_chosen.png");
}

}  // namespace
}  // namespace vesk

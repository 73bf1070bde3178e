/*
 * Checks the decisions around the main window without opening one. Sizing, port choice, page query
 * and dropped files are tested as plain calls with tables of inputs. Closing is followed through
 * its return value and the log, the settings push through a fake page that records scripts, and
 * the shown handler through a list of the actions it calls. Closing depends on state that lasts as
 * long as the process, so its fixture resets that state around each test.
 */
#include "app/shell/window_shell.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/main_sequence.h"
#include "app/shell/window_callbacks.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

TEST(WindowShell, OpeningSizeAndPosition) {
  // A work area with a side of zero or less counts as unknown and keeps the wanted size. Otherwise
  // the expected sizes fit within 92 percent of the area, keep the proportions, drop fractions and
  // never grow. For 1366x728, 0.92 * 728 = 669.76 is the tighter limit; the scale 669.76 / 800 =
  // 0.8372 gives 1071x669. For 1920x1040 the limit of 956 is above 800, so nothing shrinks.
  struct Case {
    int work_w, work_h;
    std::pair<int, int> size;
  } cases[] = {
      {0, 0, {1280, 800}},      {1366, 0, {1280, 800}},    {-5, 900, {1280, 800}},
      {1366, 728, {1071, 669}}, {1920, 1040, {1280, 800}}, {1280, 800, {1177, 736}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_window_size(1280, 800, c.work_w, c.work_h), c.size) << c.work_w << "x" << c.work_h;
  // No work area is known here, and 0, 0 is the input that the first case above turns into the
  // full size.
  EXPECT_EQ(work_area_logical(), std::make_pair(0, 0));
  WindowPosition hidden = initial_window_position(true);
  EXPECT_EQ(hidden.x, -32000);
  EXPECT_EQ(hidden.y, -32000);
  WindowPosition centred = initial_window_position(false);
  // Neither coordinate may be set: a centred start leaves the position open instead of computing
  // one.
  EXPECT_FALSE(centred.x || centred.y);
}

TEST(WindowShell, TheUiPortIsFreeOnLoopbackInTheHighRange) {
  // The port may differ from call to call, so one good answer would prove little.
  for (int i = 0; i < 20; ++i) {
    int port = safe_ui_port();
    EXPECT_GE(port, kUiPortMin);
    EXPECT_LE(port, kUiPortMax);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Binding without address reuse fails if another socket still has the port, so success shows
    // that the function let go of its own probe. The caller must therefore bind soon, as nothing
    // reserves the number.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "the port is not held";
    ::close(fd);
  }
}

TEST(WindowShell, PageQueryCarriesTheTabAndScheme) {
  // With neither a file nor the history flag, the tab parameter is left out altogether. The order
  // is fixed: v, then tab, then scheme.
  EXPECT_EQ(startup_page_query(1700000000, false, false, "light"), "?v=1700000000&scheme=light");
  EXPECT_EQ(startup_page_query(5, false, true, "dark"), "?v=5&tab=history&scheme=dark");
  EXPECT_EQ(startup_page_query(5, true, true, "dark"), "?v=5&tab=mediainfo&scheme=dark") << "a file wins";
  EXPECT_EQ(startup_page_query(5, true, false, "light"), "?v=5&tab=mediainfo&scheme=light");
}

TEST(WindowShell, DroppedPathsAreTheLocalFilesInDropOrder) {
  // An entry counts only if it is an object with a non-empty fullPath. In "mixed", one of four
  // entries survives: the others have no path, an empty path, or are a bare number. Events of the
  // wrong shape give an empty list instead of an exception.
  struct Case {
    const char* name;
    Json event;
    std::vector<std::string> paths;
  } cases[] = {
      {"three files",
       {{"dataTransfer",
         {{"files", {{{"name", "a"}, {"fullPath", "/x/a"}}, {{"fullPath", "/x/b"}}, {{"fullPath", "/é/c"}}}}}}},
       {"/x/a", "/x/b", "/é/c"}},
      {"an image from a web page has no path", {{"dataTransfer", {{"files", {{{"name", "img.png"}}}}}}}, {}},
      {"mixed",
       {{"dataTransfer", {{"files", {{{"fullPath", "/a"}}, {{"name", "link"}}, {{"fullPath", ""}}, 7}}}}},
       {"/a"}},
      {"no data transfer", {{"type", "drop"}}, {}},
      {"files not a list", {{"dataTransfer", {{"files", "x"}}}}, {}},
      {"not a map", Json::array(), {}},
      {"null", Json(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_paths(c.event), c.paths) << c.name;
}

// The log numbers each closing from a counter in the shell's state. Without the reset, closings in
// earlier tests would shift the [1] and [2] expected below.
class WindowClosing : public test::UserDataTest {
 protected:
  void SetUp() override {
    UserDataTest::SetUp();
    window_shell_reset_for_tests();
  }
  void TearDown() override { window_shell_reset_for_tests(); }
};

TEST_F(WindowClosing, WithoutATrayEveryCloseGoesThrough) {
  EXPECT_EQ(on_closing(), std::nullopt);
  EXPECT_FALSE(hide_main_window()) << "no window, no tray";
  // After this the next closing takes the quitting branch, which also ends in nullopt; only the
  // log tells the two apart. The hide attempt above is not counted as a closing.
  tray_quit();
  EXPECT_TRUE(tray_quitting());
  EXPECT_EQ(on_closing(), std::nullopt);
  std::string text = log();
  EXPECT_NE(text.find("_on_closing [1] : thread="), std::string::npos);
  EXPECT_NE(text.find("tray_quitting=False"), std::string::npos);
  EXPECT_NE(text.find("_on_closing [2] : thread="), std::string::npos);
  // The message is matched literally, so rewording it in the shell breaks this test.
  EXPECT_NE(text.find("_on_closing [2]: _TRAY_QUITTING -> fermeture autorisee"), std::string::npos);
}

// The page side of a push: records scripts, or fails like a closed window.
struct FakePage : PageChannel {
  std::vector<std::string> scripts;
  bool fail = false;
  Json evaluate_js(const std::string& script) override {
    // Thrown before the script is stored, so the list holds only scripts that went through.
    if (fail) throw PageError("the window is gone");
    scripts.push_back(script);
    return Json();
  }
};

// HOME points to a temporary folder, which makes the default output predictable. The order of the
// members matters: the folder must exist before the variable is set from it, and the variable is
// restored before the folder goes.
class SettingsPush : public test::UserDataTest {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  Backend backend;
  FakePage page;
  std::ostringstream out;
};

TEST_F(SettingsPush, FirstRunPushesTheDefaultOutputInPageForm) {
  send_settings_to_frontend(page, out);
  ASSERT_EQ(page.scripts.size(), 1u);
  // The leading test of the function makes the script harmless on a page that has not defined it
  // yet.
  EXPECT_EQ(page.scripts[0], "window.applyInitialSettings && window.applyInitialSettings({\"defaultOutput\": \"" +
                                 home.path().string() + "\"})");
  EXPECT_EQ(out.str(), "");
}

TEST_F(SettingsPush, SavedSettingsAreEscapedAndFailuresPrinted) {
  dispatch_command(backend, "save_settings", Json::array({Json{{"appTheme", "dark"}, {"name", "é"}}}));
  send_settings_to_frontend(page, out);
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_NE(page.scripts[0].find("{\"appTheme\": \"dark\", \"name\": \"\\u00e9\", \"defaultOutput\""),
            std::string::npos)
      << page.scripts[0];
  page.fail = true;
  send_settings_to_frontend(page, out);
  // The failure is printed to the given stream and does not reach the caller.
  EXPECT_EQ(out.str(), "[Settings] Error: the window is gone\n");
}

TEST(ShownHandler, UpdateLoopAndToolAnswersOnceAndTheTrayStartHidesAfterTheFirstShowOnly) {
  for (bool tray_start : {false, true}) {
    std::vector<std::string> calls;
    ShownActions a;
    a.mark = [&](const std::string& m) { calls.push_back(m); };
    a.qt_prepare_invoke = [&] { calls.push_back("relay"); };
    a.start_update_loop = [&] { calls.push_back("update loop"); };
    a.learn_tool_answers = [&] { calls.push_back("tool answers"); };
    a.start_tray = [&] {
      // Throwing here checks that a tray that cannot start does not stop the handler: the hide
      // must still follow when starting in the tray.
      calls.push_back("tray");
      throw std::runtime_error("no tray");
    };
    a.schedule_hide = [&] { calls.push_back("hide in 0.5 s"); };
    ShownHandler shown(tray_start, a);
    shown();
    shown();  // back from the tray
    std::vector<std::string> expected{"webview_window_shown", "relay", "update loop", "tool answers", "tray"};
    if (tray_start) expected.push_back("hide in 0.5 s");
    // The second show repeats only these three, giving eight calls in all for a normal start and
    // nine for a tray start. The tray is tried again although it failed the first time.
    for (auto s : {"webview_window_shown", "relay", "tray"}) expected.push_back(s);
    EXPECT_EQ(calls, expected) << tray_start;
  }
}

}  // namespace
}  // namespace vesk

// The page's window controls on a real frameless window.
#include <gtest/gtest.h>

#include "app/core/result.h"
#include "app/previews/image_viewer.h"
#include "app/sessions/player_release.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/frame_state.h"
#include "app/shell/main_window.h"
#include "app/shell/tray.h"
#include "app/shell/window_commands.h"
#include "app/shell/window_shell.h"
#include "platform/webview/gui_thread.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::wait_until;

// Gives each test one command object and at most one window, opened on demand. The shell's window
// state is global, so it is reset on both sides of a test. TearDown runs before the members are
// destroyed, which means the reset happens while the window handed to the shell still exists.
// Tests that need working controls call qt_prepare_invoke themselves after open().
class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { window_shell_reset_for_tests(); }
  void TearDown() override { window_shell_reset_for_tests(); }

  webview::WebWindow& open() {
    webview::WindowOptions options;
    options.title = "Vesk";
    options.html = "<!doctype html><html><body>controls</body></html>";
    options.width = 640;
    options.height = 480;
    options.frameless = true;
    window = std::make_unique<test::ScopedWindow>(options);
    // The shell gets a plain pointer; the fixture keeps ownership.
    set_main_window(&**window);
    return **window;
  }

  // Goes through the command table by name with positional JSON arguments, so the tests compare
  // the JSON answers, including the error texts.
  Json call(const std::string& name, Json args = Json::array()) { return dispatch_command(backend, name, args); }

  // Declared before the window so that it is destroyed after it.
  Backend backend;
  std::unique_ptr<test::ScopedWindow> window;
};

TEST_F(WindowCommandsTest, NothingActsBeforeTheWindowWasShown) {
  EXPECT_EQ(call("window_close"), Json::parse(R"({"ok": false, "error": "Window not found"})"));
  open();
  // The window exists but its first "shown" has not prepared the controls.
  EXPECT_EQ(call("window_state")["error"], "Window not found");
  // The window comes before the edge.
  EXPECT_EQ(call("window_start_resize", Json::array({"Top"}))["error"], "Window not found");
  // The close refused before the window existed was not kept and applied to it later.
  EXPECT_FALSE((*window)->closed());
}

// An action the GUI loop refuses (it has ended) is not answered as done.
TEST_F(WindowCommandsTest, AnActionTheGuiLoopRefusesIsNotDone) {
  webview::WebWindow& w = open();
  // Without this step the command would give the same "Window not found" for lack of preparation,
  // and the refusal would go untested.
  qt_prepare_invoke();
  webview::refuse_posts_for_tests(true);
  Json answer = call("window_minimize");
  webview::refuse_posts_for_tests(false);
  EXPECT_EQ(answer, Json::parse(R"({"ok": false, "error": "Window not found"})"));
  EXPECT_FALSE(w.minimized());
  // The same command now succeeds, which shows that the refused post was the only obstacle and
  // left nothing behind.
  EXPECT_EQ(call("window_minimize"), ok_result());
  // The window's state may follow the answer with a delay, so it is waited for.
  EXPECT_TRUE(wait_until([&] { return w.minimized(); }));
}

// Closed to the tray, the window lets go of what only its page showed: the
// pictures of the post it held in memory.
TEST_F(WindowCommandsTest, ClosedToTheTrayTheWindowLetsThePostPicturesGo) {
  test::TempDir dir;
  test::ffmpeg_generate(dir / "post.png", {"-f", "lavfi", "-i", "testsrc=size=160x90:d=1", "-frames:v", "1"});
  test::LoopbackServer images;
  // The picture is read once and captured by value, so the handler never touches the folder or the
  // test's locals.
  images.server().Get("/post/1.png",
                      [picture = test::read_file(dir / "post.png")](const httplib::Request&, httplib::Response& res) {
                        res.set_content(picture, "image/png");
                      });
  images.start();
  // The picture server listens on loopback, which the viewer's fetch policy has to be told to
  // allow.
  image_viewer().set_fetch_policy_for_tests({.allow_loopback_for_tests = true});
  wire_native_player(backend);
  webview::WebWindow& w = open();
  Json shown = call("image_preview_remote_url", Json::array({images.url("/post/1.png")}));
  ASSERT_EQ(shown.value("ok", false), true) << shown.dump();

  tray::set_available_for_tests(true);
  // False cancels the close because the window was hidden instead; an empty result would let the
  // close go through. The tray is forced on only around this call, and nullopt removes the
  // override.
  const std::optional<bool> closing = on_closing();
  tray::set_available_for_tests(std::nullopt);
  EXPECT_EQ(closing, std::optional<bool>(false)) << "the close did not hide the window";
  EXPECT_TRUE(wait_until([&] { return !w.visible(); }));
  // Releasing again reports false because hiding already let the pictures go. Had they still been
  // held, this call would have been the one to release them.
  EXPECT_EQ(call("release_remote_image_previews")["released"], false) << "the post's pictures were still held";

  // The hook, the viewer and its policy are not part of the fixture, whose backend is about to be
  // destroyed, so they are put back by hand for later tests.
  set_player_release_hook({});
  image_viewer().stop_for_tests();
  image_viewer().set_fetch_policy_for_tests({});
}

TEST_F(WindowCommandsTest, EdgesAreMatchedExactly) {
  open();
  qt_prepare_invoke();
  struct Case {
    Json edge;
    Json expected;
  };
  const Case cases[] = {
      {"bottomright", ok_result()},
      {"top", ok_result()},
      {"Top", Json{{"ok", false}, {"error", "Unknown edge: Top"}}},
      {"middle", Json{{"ok", false}, {"error", "Unknown edge: middle"}}},
      {nullptr, Json{{"ok", false}, {"error", "Unknown edge: None"}}},
  };
  // The match is case-sensitive, and a null edge is named "None" in the error. An ok answer means
  // that the edge was accepted; no actual resize is checked.
  for (const auto& c : cases) EXPECT_EQ(call("window_start_resize", Json::array({c.edge})), c.expected) << c.edge;
  EXPECT_EQ(call("window_start_move"), ok_result());
}

TEST_F(WindowCommandsTest, StateAndClose) {
  webview::WebWindow& w = open();
  qt_prepare_invoke();
  EXPECT_EQ(call("window_state"),
            Json::parse(R"({"ok": true, "maximized": false, "frameless": true, "drag": "api", "edges": "all"})"));
  EXPECT_EQ(call("window_reveal"), Json::parse(R"({"ok": true, "revealed": false})"));
  EXPECT_EQ(call("flash_taskbar_icon"), Json::parse(R"({"ok": false, "reason": "Windows only"})"));
  // Taskbar commands answer here with a "reason" in place of the "error" other refusals carry,
  // even when their arguments are well formed.
  EXPECT_EQ(call("set_taskbar_progress", Json::array({0.5, "paused"})),
            Json::parse(R"({"ok": false, "reason": "Windows only"})"));

  // With no tray, a close from the page closes the window for good.
  EXPECT_EQ(call("window_close"), ok_result());
  EXPECT_TRUE(wait_until([&] { return w.closed(); }));
  // A closed window is treated like one that never existed.
  EXPECT_EQ(call("window_minimize")["error"], "Window not found");
}

// With the window stored, the veil follows the truth of the argument; its
// end also clears the player's border.
TEST_F(WindowCommandsTest, TheDarkFrameFollowsTheViewersOnceTheWindowExists) {
  // The frame state is separate from what the fixture resets, so this test clears it at both ends.
  frame_state_reset_for_tests();
  open();
  struct Case {
    Json on;
    bool veiled;
  };
  // Non-empty strings and non-zero numbers count as true; 0, the empty string and null as false.
  // Veiled and clear cases alternate, so each clearing but the last starts from a veil that is
  // set.
  const Case cases[] = {{true, true}, {false, false}, {"yes", true},   {0, false},
                        {1, true},    {"", false},    {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_dark_frame", Json::array({c.on})), ok_result()) << c.on;
    FrameState frame = frame_state();
    EXPECT_EQ(frame.page_veil, c.veiled ? std::optional(kPageVeilColour) : std::nullopt) << c.on;
    if (!c.veiled) {
      EXPECT_FALSE(frame.player_border) << c.on;
    }
  }
  // The first colour component sits in the lowest byte: 0x2e is 46, 0x2d is 45 and 0x2c is 44.
  EXPECT_EQ(kPageVeilColour, 0x2c2d2e) << "the application's background (46, 45, 44)";
  frame_state_reset_for_tests();
}

}  // namespace
}  // namespace vesk

// Showing, moving, hiding and closing the player through the page's commands,
// with the real window and libmpv: what each answers without a window, a
// hide while the first picture is still awaited, what "keep" means, and a
// close or a new opening while in full screen.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <future>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/window_shell.h"
#include "tests/shell/player_tab_fixture.h"
#include "tests/support/player_media.h"
#include "tests/support/qt/gui_test.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::on_gui;
using test::wait_until;

class PlayerShowHideTest : public test::PlayerTabTest {
 protected:
  void SetUp() override { open_player_tab("!!document.getElementById('player-open')"); }

  Json hole_rect() {
    return page().evaluate_js(
        "(() => { const b = document.getElementById('player-hole').getBoundingClientRect(); "
        "return {x: b.left, y: b.top, width: b.width, height: b.height}; })()");
  }
  Json command(const char* name, const Json& params = Json::object()) {
    return dispatch_command(backend, name, Json::array({params}));
  }
  Json command_without_arguments(const char* name) { return dispatch_command(backend, name, Json::array()); }
  Json show_clip() {
    page().evaluate_js("document.documentElement.classList.add('player-open'), true");
    return command("player_show", {{"rect", hole_rect()}, {"source", test::quadrant_clip().string()}});
  }
  bool window_full_screen() {
    return on_gui([&] { return page().native()->windowState().testFlag(Qt::WindowFullScreen); });
  }
  void enter_full_screen() {
    ASSERT_EQ(command_without_arguments("player_fullscreen_figer")["ok"], true);
    Json on = command("player_fullscreen",
                      {{"on", true}, {"rect_cible", {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}}});
    ASSERT_EQ(on, Json({{"ok", true}}));
    command_without_arguments("player_fullscreen_degeler");
    ASSERT_TRUE(window_full_screen());
    ASSERT_TRUE(backend.native_player.is_full_screen());
  }
};

TEST_F(PlayerShowHideTest, WithoutAWindowTheCommandsSaySoAndKeepTheLastHole) {
  const Json rect = {{"x", 10}, {"y", 20}, {"width", 320}, {"height", 180}};
  set_main_window(nullptr);
  const Json no_window = {{"ok", false}, {"error", "No window"}};
  const Json no_rect = {{"ok", false}, {"error", "No rect"}};
  EXPECT_EQ(command("player_show", Json::object()), no_window) << "the window is asked before the hole";
  EXPECT_EQ(command("player_show", {{"rect", rect}}), no_window);
  EXPECT_EQ(command("player_move", Json::object()), no_rect) << "the hole is asked first";
  EXPECT_EQ(command("player_move", {{"rect", rect}, {"seq", 1}}), no_window);
  set_main_window(&page());
  // Nothing above was taken as the last hole.
  EXPECT_EQ(command("player_show", Json::object()), no_rect);
}

TEST_F(PlayerShowHideTest, AHideWhileTheFirstPictureIsAwaitedClosesTheEngineAndTheShowStops) {
  ASSERT_EQ(show_clip()["ok"], true);
  ASSERT_EQ(command("player_hide"), Json({{"ok", true}}));
  // A hidden video widget paints nothing: the next show waits for its first picture.
  on_gui([&] { backend.native_player.layer()->widget()->hide(); });
  auto shown = std::async(std::launch::async, [&] { return show_clip(); });
  ASSERT_TRUE(wait_until([&] { return backend.native_player.engine() != nullptr; }, 60s));
  EXPECT_EQ(command("player_hide", {{"keep", true}}), Json({{"ok", true}})) << "never revealed: not parked";
  ASSERT_EQ(shown.wait_for(10s), std::future_status::ready) << "the show goes on waiting for a closed engine";
  EXPECT_EQ(shown.get(), Json({{"ok", false}, {"error", "Cancelled"}}));
  EXPECT_EQ(backend.native_player.engine(), nullptr);
  EXPECT_FALSE(backend.native_player.waiting());
  EXPECT_EQ(on_gui([&] { return backend.native_player.layer()->swapchain(); }), 0) << "nothing linked";
  on_gui([&] { backend.native_player.layer()->widget()->show(); });
}

TEST_F(PlayerShowHideTest, OnlyATrueKeepParksARevealedPlayer) {
  struct Case {
    Json keep;
    bool parked;
  };
  const std::vector<Case> cases = {
      {true, true}, {1, true},   {"yes", true},          {Json::array({1}), true}, {false, false},
      {0, false},   {"", false}, {Json::array(), false}, {Json::object(), false},  {nullptr, false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(show_clip()["ok"], true) << c.keep.dump();
    const Json hidden = command("player_hide", {{"keep", c.keep}});
    EXPECT_EQ(hidden, c.parked ? Json({{"ok", true}, {"kept", true}}) : Json({{"ok", true}})) << c.keep.dump();
    EXPECT_EQ(backend.native_player.waiting(), c.parked) << c.keep.dump();
    EXPECT_EQ(backend.native_player.engine() != nullptr, c.parked) << c.keep.dump();
    backend.native_player.release_all("test");
  }
}

TEST_F(PlayerShowHideTest, ClosingOrOpeningAnotherSourceInFullScreenLeavesFullScreen) {
  ASSERT_EQ(show_clip()["ok"], true);
  enter_full_screen();
  EXPECT_EQ(command_without_arguments("player_close"), Json({{"ok", true}}));
  EXPECT_FALSE(backend.native_player.is_full_screen());
  EXPECT_TRUE(wait_until([&] { return !window_full_screen(); }));
  EXPECT_EQ(backend.native_player.freeze_token(), 0) << "the window is not left frozen";

  ASSERT_EQ(show_clip()["ok"], true);
  enter_full_screen();
  Json opened = command("player_open", {{"source", test::quadrant_clip().string()}, {"composition", true}});
  EXPECT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_FALSE(backend.native_player.is_full_screen());
  EXPECT_TRUE(wait_until([&] { return !window_full_screen(); }));
}

}  // namespace
}  // namespace vesk

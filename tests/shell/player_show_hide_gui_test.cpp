// Showing, moving, hiding and closing the player through the page's commands,
// with the real window and libmpv: what each answers without a window, a
// hide while the first picture is still awaited, what "keep" means, a close
// or a new opening while in full screen, a hole of a new proportion while
// paused or playing, the player border of a sound.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <cmath>
#include <future>

#include "app/player/player_geometry.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/frame_state.h"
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
  player::Placement pose_for(const Json& rect) {
    const double ratio = on_gui([&] { return page().native()->devicePixelRatioF(); });
    auto& player = backend.native_player;
    return player::player_geometry(*player::page_rect(rect), ratio, player.surface(), std::nullopt).pose;
  }
  // Whether the picture is placed for `rect` now (a box within the
  // tolerance of the one mpv drew is kept, hence the few pixels).
  bool placed_for(const Json& rect) {
    const player::Placement want = pose_for(rect);
    const auto got = on_gui([&] { return backend.native_player.shown_placement(); });
    auto near = [](double a, double b, double by) { return std::abs(a - b) <= by; };
    return got && near(got->x, want.x, 3) && near(got->y, want.y, 3) && near(got->clip_width, want.clip_width, 3) &&
           near(got->clip_height, want.clip_height, 3) && near(got->scale_x, want.scale_x, 0.005 * want.scale_x) &&
           near(got->scale_y, want.scale_y, 0.005 * want.scale_y);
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
  // A hidden video widget that hears of no frame draws none: the next show
  // waits for its first picture.
  on_gui([&] {
    backend.native_player.layer()->widget()->hide();
    backend.native_player.layer()->widget()->blockSignals(true);
  });
  auto shown = std::async(std::launch::async, [&] { return show_clip(); });
  ASSERT_TRUE(wait_until([&] { return backend.native_player.engine() != nullptr; }, 60s));
  EXPECT_EQ(command("player_hide", {{"keep", true}}), Json({{"ok", true}})) << "never revealed: not parked";
  ASSERT_EQ(shown.wait_for(10s), std::future_status::ready) << "the show goes on waiting for a closed engine";
  EXPECT_EQ(shown.get(), Json({{"ok", false}, {"error", "Cancelled"}}));
  EXPECT_EQ(backend.native_player.engine(), nullptr);
  EXPECT_FALSE(backend.native_player.waiting());
  EXPECT_EQ(on_gui([&] { return backend.native_player.layer()->swapchain(); }), 0) << "nothing linked";
  on_gui([&] {
    backend.native_player.layer()->widget()->blockSignals(false);
    backend.native_player.layer()->widget()->show();
  });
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

// The freeze of a full-screen switch: one at a time, lifted by the page or,
// when the page forgets it, by its own guard.
TEST_F(PlayerShowHideTest, AFreezeIsLiftedByThePageOrByItsGuard) {
  auto& player = backend.native_player;
  const Json frozen = {{"ok", true}, {"fige", true}};
  EXPECT_EQ(command_without_arguments("player_fullscreen_figer"), frozen);
  const int first = player.freeze_token();
  EXPECT_NE(first, 0);
  EXPECT_EQ(command_without_arguments("player_fullscreen_figer"), frozen) << "a second freeze changes nothing";
  EXPECT_EQ(player.freeze_token(), first);
  EXPECT_EQ(command_without_arguments("player_fullscreen_degeler"), frozen) << "lifted by the page";
  EXPECT_EQ(player.freeze_token(), 0);
  EXPECT_EQ(command_without_arguments("player_fullscreen_degeler"), Json({{"ok", true}, {"fige", false}}));

  // A new freeze has a new token, and its guard lifts it when the page forgets to.
  EXPECT_EQ(command_without_arguments("player_fullscreen_figer"), frozen);
  const int second = player.freeze_token();
  EXPECT_GT(second, first) << "tokens rise";
  EXPECT_TRUE(wait_until([&] { return player.freeze_token() == 0; })) << "the page forgot it: the guard lifts it";
  EXPECT_TRUE(on_gui([&] { return page().native()->updatesEnabled(); }));
  EXPECT_EQ(command_without_arguments("player_fullscreen_degeler"), Json({{"ok", true}, {"fige", false}}));
}

// The page's messages of a show: "media" with what the page shows, then
// "shown", then the state while it is shown.
TEST_F(PlayerShowHideTest, AShowTellsThePageTheMediaThenThatItIsShown) {
  page().evaluate_js(
      "window.__messages = []; const seen = window.onLecteurMessage; "
      "window.onLecteurMessage = (m) => { window.__messages.push(m); if (seen) seen(m); }; true");
  const std::string clip = test::quadrant_clip().string();
  page().evaluate_js("document.documentElement.classList.add('player-open'), true");
  Json shown = command(
      "player_show",
      {{"rect", hole_rect()}, {"source", clip}, {"mode", "pickFrame"}, {"clip", {{"in", 1}}}, {"video_index", true}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  ASSERT_TRUE(test::wait_for_page(page(), "window.__messages.some((m) => m.type === 'shown')"));
  const Json messages = page().evaluate_js("window.__messages.filter((m) => m.type !== 'state')");
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  const Json& media = messages[0];
  EXPECT_EQ(media["type"], "media");
  EXPECT_EQ(media["source"], clip);
  EXPECT_EQ(media["mode"], "pickFrame");
  EXPECT_EQ(media["videoIndex"], 1) << "true counts as 1";
  EXPECT_EQ(media["clip"], Json({{"in", 1}}));
  EXPECT_EQ(media["audioOnly"], false);
  EXPECT_TRUE(media["audio"].is_null());
  EXPECT_EQ(media["title"], "quad.mkv");
  EXPECT_EQ(media["tracks"]["audio"].size(), 1u) << media.dump();
  EXPECT_EQ(messages[1], Json({{"type", "shown"}}));
  // The state follows while it is shown.
  EXPECT_TRUE(test::wait_for_page(page(), "window.__messages.some((m) => m.type === 'state' && m.duration > 2)"));
}

// A hole of a new proportion. Stopped, mpv draws one picture for the new
// box: the picture is placed for the new hole before the move answers, with
// no re-alignment after. Playing, it lands on the new hole once mpv drew it.
TEST_F(PlayerShowHideTest, ANewProportionWhilePausedIsPlacedAtOnceAndWhilePlayingOnceDrawn) {
  auto& player = backend.native_player;
  ASSERT_EQ(show_clip()["ok"], true);
  auto engine = player.engine();
  ASSERT_TRUE(engine);
  ASSERT_EQ(command("player_command", {{"action", "play"}})["ok"], true);
  ASSERT_TRUE(wait_until([&] { return engine->flag("core-idle") == false; }, 30s));
  ASSERT_EQ(command("player_command", {{"action", "pause"}})["ok"], true);
  ASSERT_TRUE(wait_until([&] { return engine->flag("core-idle") == true; }, 30s));

  const Json hole = hole_rect();
  ASSERT_TRUE(wait_until([&] { return placed_for(hole); }));
  const Json narrow = {
      {"x", hole["x"]}, {"y", hole["y"]}, {"width", hole["width"].get<double>() / 2}, {"height", hole["height"]}};
  ASSERT_EQ(command("player_move", {{"rect", narrow}, {"seq", 1e9}}), Json({{"ok", true}}));
  EXPECT_TRUE(placed_for(narrow)) << "paused: placed for the new hole as the move answers";

  ASSERT_EQ(command("player_command", {{"action", "play"}})["ok"], true);
  ASSERT_TRUE(wait_until([&] { return engine->flag("core-idle") == false; }, 30s));
  ASSERT_EQ(command("player_move", {{"rect", hole}, {"seq", 1e9 + 1}}), Json({{"ok", true}}));
  EXPECT_TRUE(wait_until([&] { return placed_for(hole); })) << "playing: placed for the new hole once drawn";
}

// A sound shows no picture: the window frame records the player border
// while it is shown, and the border goes with it, once.
TEST_F(PlayerShowHideTest, ASoundRecordsThePlayerBorderUntilItGoes) {
  frame_state_reset_for_tests();
  page().evaluate_js("document.documentElement.classList.add('player-open'), true");
  Json shown = command("player_show", {{"rect", hole_rect()}, {"source", test::tone_mp3().string()}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  ASSERT_EQ(shown["audioOnly"], true);
  EXPECT_EQ(frame_state().player_border, std::optional<int>(2895150)) << "the colour (46, 45, 44) as 0x00BBGGRR";
  EXPECT_EQ(command_without_arguments("player_close"), Json({{"ok", true}}));
  EXPECT_EQ(frame_state().player_border, std::nullopt);
  EXPECT_EQ(command_without_arguments("player_close"), Json({{"ok", true}}));
  EXPECT_EQ(frame_state().player_border, std::nullopt);

  // A picture records no border; a sound after it does, and an opening after that takes it off.
  ASSERT_EQ(show_clip()["ok"], true);
  EXPECT_EQ(frame_state().player_border, std::nullopt);
  ASSERT_EQ(command("player_show", {{"rect", hole_rect()}, {"source", test::tone_mp3().string()}})["ok"], true);
  EXPECT_EQ(frame_state().player_border, std::optional<int>(2895150));
  ASSERT_EQ(command("player_open", {{"source", test::quadrant_clip().string()}, {"composition", true}})["ok"], true);
  EXPECT_EQ(frame_state().player_border, std::nullopt);
}

// The switch places the picture for the hole the page gives: entering before
// the window grows, leaving once it is back; without a hole nothing is placed.
TEST_F(PlayerShowHideTest, TheFullScreenSwitchPlacesThePictureForTheHoleItIsGiven) {
  auto& player = backend.native_player;
  ASSERT_EQ(show_clip()["ok"], true);
  const Json hole = hole_rect();
  ASSERT_TRUE(wait_until([&] { return placed_for(hole); }));
  const Json screen = {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}};

  enter_full_screen();
  EXPECT_TRUE(wait_until([&] { return placed_for(screen); }));
  EXPECT_EQ(command_without_arguments("player_fullscreen_figer")["ok"], true);
  EXPECT_EQ(command("player_fullscreen", {{"on", false}, {"rect_cible", hole}}), Json({{"ok", true}}));
  EXPECT_FALSE(player.is_full_screen());
  command_without_arguments("player_fullscreen_degeler");
  EXPECT_TRUE(wait_until([&] { return placed_for(hole); })) << "placed for the hole again";
  EXPECT_TRUE(wait_until([&] { return !window_full_screen(); }));

  // A switch that brings no hole leaves the picture where it is.
  enter_full_screen();
  EXPECT_TRUE(wait_until([&] { return placed_for(screen); }));
  const long long placements = player.placements();
  EXPECT_EQ(command("player_fullscreen", {{"on", false}}), Json({{"ok", true}}));
  EXPECT_EQ(player.placements(), placements);
  EXPECT_TRUE(placed_for(screen));
  EXPECT_TRUE(wait_until([&] { return !window_full_screen(); }));
  EXPECT_TRUE(wait_until([&] { return player.freeze_token() == 0; })) << "its guard lifts the freeze it made";
  // The target became the last hole: a show without one uses it.
  EXPECT_EQ(command("player_show", Json::object())["ok"], true);
  EXPECT_TRUE(wait_until([&] { return placed_for(screen); }));
}

}  // namespace
}  // namespace vesk

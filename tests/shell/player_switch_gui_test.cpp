// Switching between the videos of one post while the player is shown, with
// the real page, window and libmpv: the post is a selection of two local
// clips of different solid colours, or a loopback site's page holding clips
// of different colours that the real yt-dlp reads. The video left goes to
// the post's reserve and comes back from it without a new opening.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <cmath>
#include <mutex>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/window_shell.h"
#include "tests/shell/page_input.h"
#include "tests/shell/player_tab_fixture.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_site.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::on_gui;
using test::wait_for_page;
using test::wait_until;

class PlayerSwitchTest : public test::PlayerTabTest {
 protected:
  void SetUp() override {
    test::ffmpeg_generate(red_clip, {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=3", "-pix_fmt", "yuv420p"});
    test::ffmpeg_generate(blue_clip, {"-f", "lavfi", "-i", "color=c=blue:s=320x180:r=25:d=3", "-pix_fmt", "yuv420p"});
    post = red_clip.string() + "|MULTI|" + blue_clip.string();
    open_player_tab("!!document.getElementById('player-open')");
  }

  Json hole_rect() {
    return page().evaluate_js(
        "(() => { const b = document.getElementById('player-hole').getBoundingClientRect(); "
        "return {x: b.left, y: b.top, width: b.width, height: b.height}; })()");
  }
  // The middle of the hole on the display.
  QPoint hole_centre() {
    Json r = hole_rect();
    QPoint origin = on_gui([&] { return page().native()->centralWidget()->mapToGlobal(QPoint(0, 0)); });
    return origin + QPoint(static_cast<int>(r["x"].get<double>() + r["width"].get<double>() / 2),
                           static_cast<int>(r["y"].get<double>() + r["height"].get<double>() / 2));
  }
  bool hole_shows(QColor want) {
    const QPoint centre = hole_centre();
    return wait_until([&] { return test::colour_near(screen().pixelColor(centre), want, 40); });
  }
  Json command(const char* name, const Json& params) { return dispatch_command(backend, name, Json::array({params})); }
  // The row of video buttons as text, the shown one starred.
  const std::string buttons =
      "Array.from(document.querySelectorAll('#player-videos button')).map((b) => b.textContent + "
      "(b.getAttribute('aria-pressed') === 'true' ? '*' : '')).join(',')";

  const fs::path red_clip = dir / "red.mkv";
  const fs::path blue_clip = dir / "blue.mkv";
  std::string post;
};

TEST_F(PlayerSwitchTest, TheSecondVideoReplacesTheFirstWhichComesBackFromTheReserve) {
  // Nothing shown: the page is told to use the ordinary show.
  const Json fallback{{"ok", false}, {"fallback", true}};
  EXPECT_EQ(command("player_switch", {{"source", post}, {"video_index", 2}}), fallback);

  page().evaluate_js("document.documentElement.classList.add('player-open'), true");
  Json shown = command("player_show", {{"rect", hole_rect()}, {"source", post}, {"video_index", 1}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));
  const auto first = backend.native_player.engine();

  // Another source than the shown one cannot switch in place.
  EXPECT_EQ(command("player_switch", {{"source", red_clip.string()}, {"video_index", 2}}), fallback);
  EXPECT_EQ(backend.native_player.engine(), first);

  // What the layer showed as each message was handed to the page: the new
  // video's title and tracks come while the first video is still on screen.
  std::mutex told_mutex;
  std::vector<std::pair<std::string, int>> told;
  const int first_token = on_gui([&] { return backend.native_player.layer()->swapchain(); });
  backend.native_player.relaying_for_tests = [&](const Json& message) {
    const int showing = on_gui([&] { return backend.native_player.layer()->swapchain(); });
    std::lock_guard lock(told_mutex);
    told.emplace_back(message.value("type", ""), showing);
  };
  Json second = command("player_switch", {{"source", post}, {"video_index", 2}});
  backend.native_player.relaying_for_tests = nullptr;
  EXPECT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["shown"], true);
  EXPECT_EQ(second["switched"], true);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, int>>{{"media", first_token},
                                                            {"shown", second.value("swapchain", 0)}}));
  EXPECT_FALSE(second.contains("reused")) << "the second video is opened";
  EXPECT_NE(backend.native_player.engine(), first);
  EXPECT_EQ(backend.native_player.engine_index(), 2);
  EXPECT_EQ(backend.native_player.reserve_indexes(), std::vector<int>{1});
  EXPECT_TRUE(hole_shows(QColor(0, 0, 255))) << test::describe(screen().pixelColor(hole_centre()));

  Json back = command("player_switch", {{"source", post}, {"video_index", 1}});
  EXPECT_EQ(back["ok"], true) << back.dump();
  EXPECT_EQ(back["switched"], true);
  EXPECT_EQ(back["reused"], true) << "resumed from the reserve";
  EXPECT_EQ(backend.native_player.engine(), first) << "the same engine, no new opening";
  EXPECT_EQ(backend.native_player.engine_index(), 1);
  EXPECT_EQ(backend.native_player.reserve_indexes(), std::vector<int>{2});
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));

  // Hidden, the player cannot switch in place any more.
  command("player_hide", Json::object());
  EXPECT_EQ(command("player_switch", {{"source", post}, {"video_index", 2}}), fallback);
}

// The user opens the post in the Player tab, which offers one button per
// video, and clicks between them: the picture in the hole follows.
TEST_F(PlayerSwitchTest, TheVideoButtonsOfThePlayerTabSwitchThePicture) {
  test::replace_text(page(), "#player-path", post);
  test::click(page(), "#player-open");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 60s))
      << page().evaluate_js("document.getElementById('player-note').textContent");
  EXPECT_EQ(page().evaluate_js(buttons), "Video 1*,Video 2");
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));
  const auto first = backend.native_player.engine();

  test::click(page(), "#player-videos button[data-index='2']");
  EXPECT_TRUE(wait_for_page(page(), buttons + " === 'Video 1,Video 2*'")) << page().evaluate_js(buttons);
  EXPECT_TRUE(hole_shows(QColor(0, 0, 255))) << test::describe(screen().pixelColor(hole_centre()));
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-banner').textContent"), "blue.mkv");
  EXPECT_EQ(backend.native_player.reserve_indexes(), std::vector<int>{1});
  QRect frame = on_gui([&] { return page().native()->frameGeometry(); });
  fs::create_directories(fs::path(VESK_TEST_BUILD_DIR) / "screenshots");
  screen().copy(frame).save(
      QString::fromStdString((fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / "player_switch_second.png").string()));
  test::save_screenshot(page(), "player_switch_page.png");

  test::click(page(), "#player-videos button[data-index='1']");
  EXPECT_TRUE(wait_for_page(page(), buttons + " === 'Video 1*,Video 2'")) << page().evaluate_js(buttons);
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));
  EXPECT_EQ(backend.native_player.engine(), first) << "back from the reserve";

  // Closing the player takes the buttons away.
  test::click(page(), "#player-close");
  EXPECT_TRUE(wait_for_page(page(), "document.getElementById('player-videos').hidden === true"));
}

// A link whose page holds three videos: the Player tab plays the first and,
// from the listing of the post's entries, offers a button per video; a click
// shows the second in place, from the same link.
TEST_F(PlayerSwitchTest, ALinkPostOffersItsVideosAndAClickPlaysTheSecond) {
  test::VideoSite site{dir / "site", 320, 180, 4.0};
  site.add_post_page("post", "Three colours", {"red", "lime", "blue"});
  test::replace_text(page(), "#player-path", site.url("post"));
  test::click(page(), "#player-open");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 90s))
      << page().evaluate_js("document.getElementById('player-note').textContent");
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));
  ASSERT_TRUE(wait_for_page(page(), buttons + " === 'Video 1*,Video 2,Video 3'", 90s)) << page().evaluate_js(buttons);
  EXPECT_EQ(page().evaluate_js("document.querySelector('#player-videos button[data-index=\"3\"]').title"),
            "Three colours (3)");
  const auto first = backend.native_player.engine();

  test::click(page(), "#player-videos button[data-index='2']");
  EXPECT_TRUE(wait_for_page(page(), buttons + " === 'Video 1,Video 2*,Video 3'", 90s)) << page().evaluate_js(buttons);
  EXPECT_TRUE(hole_shows(QColor(0, 255, 0))) << test::describe(screen().pixelColor(hole_centre()));
  EXPECT_EQ(backend.native_player.engine_index(), 2);
  EXPECT_EQ(backend.native_player.reserve_indexes(), std::vector<int>{1}) << "the first video waits, paused";
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-banner').textContent"), "Three colours (2)");
  QRect frame = on_gui([&] { return page().native()->frameGeometry(); });
  fs::create_directories(fs::path(VESK_TEST_BUILD_DIR) / "screenshots");
  screen().copy(frame).save(
      QString::fromStdString((fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / "player_link_post_second.png").string()));

  test::click(page(), "#player-videos button[data-index='1']");
  EXPECT_TRUE(wait_for_page(page(), buttons + " === 'Video 1*,Video 2,Video 3'", 90s)) << page().evaluate_js(buttons);
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));
  EXPECT_EQ(backend.native_player.engine(), first) << "back from the reserve";
}

// A post of one video and one sound: each engine says on its own whether it
// has a picture, also when it comes back from the reserve.
TEST_F(PlayerSwitchTest, AVideoAndASoundOfOnePostKeepTheirOwnKindBothWays) {
  const fs::path song = dir / "song.m4a";
  test::ffmpeg_generate(song, {"-f", "lavfi", "-i", "sine=f=440:d=3", "-c:a", "aac"});
  const std::string mixed = red_clip.string() + "|MULTI|" + song.string();
  page().evaluate_js("document.documentElement.classList.add('player-open'), true");
  Json shown = command("player_show", {{"rect", hole_rect()}, {"source", mixed}, {"video_index", 1}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["audioOnly"], false);
  EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << test::describe(screen().pixelColor(hole_centre()));

  auto expect_sound = [&](const Json& r, const char* step) {
    EXPECT_EQ(r["ok"], true) << step << ": " << r.dump();
    EXPECT_EQ(r["audioOnly"], true) << step;
    EXPECT_TRUE(r["swapchain"].is_null()) << step << ": a sound is not linked: " << r.dump();
    EXPECT_EQ(on_gui([&] { return backend.native_player.layer()->swapchain(); }), 0) << step;
  };
  auto expect_video = [&](const Json& r, const char* step) {
    EXPECT_EQ(r["ok"], true) << step << ": " << r.dump();
    EXPECT_EQ(r["audioOnly"], false) << step;
    EXPECT_TRUE(r["swapchain"].is_number()) << step << ": " << r.dump();
    EXPECT_TRUE(hole_shows(QColor(255, 0, 0))) << step << ": " << test::describe(screen().pixelColor(hole_centre()));
  };
  // A sound has no picture to wait for: the page is still told what it is,
  // then that it is shown.
  std::mutex sent_mutex;
  std::vector<Json> sent;
  backend.native_player.relaying_for_tests = [&](const Json& message) {
    std::lock_guard lock(sent_mutex);
    sent.push_back(message);
  };
  expect_sound(command("player_switch", {{"source", mixed}, {"video_index", 2}}), "to the sound");
  backend.native_player.relaying_for_tests = nullptr;
  ASSERT_EQ(sent.size(), 2u) << Json(sent).dump();
  EXPECT_EQ(sent[0].value("type", ""), "media");
  EXPECT_EQ(sent[0].value("videoIndex", 0), 2);
  EXPECT_EQ(sent[0].value("audioOnly", false), true);
  EXPECT_EQ(sent[1].value("type", ""), "shown");
  Json back = command("player_switch", {{"source", mixed}, {"video_index", 1}});
  EXPECT_EQ(back["reused"], true);
  expect_video(back, "back to the video");
  Json again = command("player_switch", {{"source", mixed}, {"video_index", 2}});
  EXPECT_EQ(again["reused"], true);
  expect_sound(again, "the sound again, from the reserve");
  expect_video(command("player_switch", {{"source", mixed}, {"video_index", 1}}), "the video again");
}

}  // namespace
}  // namespace vesk

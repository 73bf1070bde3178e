// The Player tab on the real page with the real command object and libmpv:
// a file opened from the page shows in the page's transparent hole, the
// right way up and under the page's banner, and the page's controls drive
// it. The picture is read back from the display itself (the root window),
// where the page and the video widget under it are composed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <cmath>
#include <thread>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/window_shell.h"
#include "app/tools/binaries.h"
#include "tests/shell/page_input.h"
#include "tests/shell/player_tab_fixture.h"
#include "tests/shell/stand_in_page.h"
#include "tests/support/player_media.h"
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

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The point at (fx, fy) of the 16:9 quadrant clip's picture, fitted in
// `hole` and centred.
QPoint picture_point(const Rect& hole, double fx, double fy) {
  const double fit = std::min(hole.width / 320.0, hole.height / 180.0);
  const double vw = 320 * fit, vh = 180 * fit;
  const double vx = hole.x + (hole.width - vw) / 2, vy = hole.y + (hole.height - vh) / 2;
  return QPoint(static_cast<int>(vx + vw * fx), static_cast<int>(vy + vh * fy));
}

class PlayerPageTest : public test::PlayerTabTest {
 protected:
  void SetUp() override { open_player_tab("!!document.getElementById('player-open')"); }

  // Types a path into the field and presses Open, as a user does.
  void open_in_page(const fs::path& file) {
    page().evaluate_js("(() => { const i = document.getElementById('player-path'); i.focus(); i.value = " +
                       Json(file.string()).dump() +
                       "; i.dispatchEvent(new Event('input')); document.getElementById('player-open').click(); "
                       "return true; })()");
  }
  Rect element_rect(const std::string& id) {
    Json r = page().evaluate_js("(() => { const b = document.getElementById('" + id +
                                "').getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; })()");
    QPoint origin = on_gui([&] { return page().native()->centralWidget()->mapToGlobal(QPoint(0, 0)); });
    return {origin.x() + static_cast<int>(r[0].get<double>()), origin.y() + static_cast<int>(r[1].get<double>()),
            static_cast<int>(r[2].get<double>()), static_cast<int>(r[3].get<double>())};
  }
  // The display once the page has drawn two frames and two grabs agree.
  QImage settled_screen() {
    page().evaluate_js(
        "window.__framesDrawn = false; "
        "requestAnimationFrame(() => requestAnimationFrame(() => { window.__framesDrawn = true; })); true");
    wait_for_page(page(), "window.__framesDrawn === true");
    QImage last = screen();
    wait_until([&] {
      QImage next = screen();
      bool same = next == last;
      last = next;
      return same;
    });
    return last;
  }
  double position() { return backend.native_player.state()["state"]["position"].get<double>(); }
  // The display where the window is, as the user sees it (the picture lies under the page).
  void save_display(const std::string& name) {
    QRect frame = on_gui([&] { return page().native()->frameGeometry(); });
    fs::create_directories(fs::path(VESK_TEST_BUILD_DIR) / "screenshots");
    settled_screen().copy(frame).save(
        QString::fromStdString((fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / name).string()));
  }
};

TEST_F(PlayerPageTest, AFileShowsInTheHoleRightWayUpUnderTheBannerAndThePageAroundItStays) {
  Rect hole = element_rect("player-hole");
  ASSERT_GT(hole.width, 200);
  // The page as it looks while a file plays, the video layer's colour
  // standing in where its frame is see-through: the veil around the player.
  page().evaluate_js(
      "document.documentElement.classList.add('player-open'); "
      "document.documentElement.style.background = '#2e2d2c'; true");
  const QPoint beside(hole.x - 6, hole.y + hole.height / 2);
  ASSERT_TRUE(wait_until([&] { return test::colour_near(screen().pixelColor(beside), QColor(46, 45, 44), 2); }))
      << "the page's look while a file plays never reached the screen";
  QImage before = settled_screen();
  page().evaluate_js(
      "document.documentElement.classList.remove('player-open'); "
      "document.documentElement.style.background = ''; true");
  open_in_page(test::long_quadrant_clip());
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 60s))
      << page().evaluate_js("document.getElementById('player-note').textContent");
  ASSERT_TRUE(wait_until([&] { return on_gui([&] { return backend.native_player.layer()->presentations(); }) >= 1; }));

  auto at = [&](double fx, double fy) { return picture_point(hole, fx, fy); };
  Rect banner = element_rect("player-banner");
  const QPoint banner_point(at(0.8, 0).x(), banner.y + banner.height / 2);
  struct Expected {
    const char* what;
    QPoint point;
    QColor color;
  };
  // The banner is the page's own dark band (72 % opaque) drawn over the lime quadrant.
  const std::vector<Expected> expected = {
      {"red top-left", at(0.25, 0.3), QColor(255, 0, 0)},
      {"lime top-right", at(0.75, 0.3), QColor(0, 255, 0)},
      {"blue bottom-left", at(0.25, 0.75), QColor(0, 0, 255)},
      {"white bottom-right", at(0.75, 0.75), QColor(255, 255, 255)},
      {"banner over the video", banner_point, QColor(14, 86, 13)},
  };
  // Outside the hole the page's pixels are those of its look while a file
  // plays; beside the hole, where the page draws nothing, is the layer's colour.
  Rect card = element_rect("player-path");
  QRect frame = on_gui([&] { return page().native()->frameGeometry(); });
  const std::vector<QPoint> outside = {{hole.x - 6, hole.y + hole.height / 2},
                                       {hole.x + hole.width / 2, hole.y - 6},
                                       {card.x + 4, card.y - 10},
                                       {hole.x + hole.width + 6, hole.y + 10},
                                       {frame.x() + 20, frame.y() + 15}};
  QImage shot;
  bool all_match = wait_until([&] {
    shot = screen();
    for (const auto& e : expected)
      if (!test::colour_near(shot.pixelColor(e.point), e.color, 24)) return false;
    for (const QPoint& p : outside)
      if (!test::colour_near(shot.pixelColor(p), before.pixelColor(p), 2)) return false;
    return true;
  });
  fs::create_directories(fs::path(VESK_TEST_BUILD_DIR) / "screenshots");
  shot.copy(frame).save(
      QString::fromStdString((fs::path(VESK_TEST_BUILD_DIR) / "screenshots" / "player_quadrant.png").string()));
  EXPECT_TRUE(all_match);
  for (const auto& e : expected)
    EXPECT_TRUE(test::colour_near(shot.pixelColor(e.point), e.color, 24))
        << e.what << ": " << test::describe(shot.pixelColor(e.point));
  for (const QPoint& p : outside)
    EXPECT_TRUE(test::colour_near(shot.pixelColor(p), before.pixelColor(p), 2))
        << p.x() << "," << p.y() << ": " << test::describe(shot.pixelColor(p)) << " was "
        << test::describe(before.pixelColor(p));
  EXPECT_TRUE(test::colour_near(shot.pixelColor(outside[0]), QColor(46, 45, 44), 2))
      << "the layer's colour beside the hole: " << test::describe(shot.pixelColor(outside[0]));

  // Open plays and says so; pause from the page, then seek from its bar
  // (the long clip still plays after the checks above on a loaded machine).
  EXPECT_TRUE(wait_until([&] { return position() > 0.3; }));
  EXPECT_TRUE(wait_for_page(page(), "document.getElementById('player-play').textContent === 'Pause'"));
  EXPECT_TRUE(wait_for_page(page(), "document.getElementById('status').textContent === " +
                                        Json("Playing " + test::long_quadrant_clip().string()).dump()))
      << page().evaluate_js("document.getElementById('status').textContent");
  page().evaluate_js("document.getElementById('player-play').click(), true");
  page().evaluate_js(
      "(() => { const s = document.getElementById('player-seek'); s.value = '1.5'; "
      "s.dispatchEvent(new Event('input')); s.dispatchEvent(new Event('change')); return true; })()");
  EXPECT_TRUE(wait_until([&] {
    Json s = backend.native_player.state()["state"];
    return s["seeking"] == false && s["paused"] == true && std::abs(s["position"].get<double>() - 1.5) < 0.1;
  })) << backend.native_player.state().dump();
  Json tracks = dispatch_command(backend, "player_tracks", Json::array());
  ASSERT_EQ(tracks["tracks"]["audio"].size(), 1u) << tracks.dump();
  EXPECT_EQ(tracks["tracks"]["audio"][0]["label"], "1ch");

  // Close: the hole shows the page's own black again, nothing is linked.
  page().evaluate_js("document.getElementById('player-close').click(), true");
  EXPECT_TRUE(wait_until([&] { return backend.native_player.state()["ok"] == false; }));
  EXPECT_TRUE(wait_until([&] { return test::colour_near(screen().pixelColor(at(0.25, 0.3)), QColor(0, 0, 0), 4); }));
  EXPECT_EQ(on_gui([&] { return backend.native_player.layer()->swapchain(); }), 0);
}

// The four quadrants of the 16:9 clip where the picture fitted in `hole` puts them.
bool quadrants_in(const QImage& shot, const Rect& hole) {
  auto at = [&](double fx, double fy) { return picture_point(hole, fx, fy); };
  return test::colour_near(shot.pixelColor(at(0.25, 0.4)), QColor(255, 0, 0), 24) &&
         test::colour_near(shot.pixelColor(at(0.75, 0.4)), QColor(0, 255, 0), 24) &&
         test::colour_near(shot.pixelColor(at(0.25, 0.75)), QColor(0, 0, 255), 24) &&
         test::colour_near(shot.pixelColor(at(0.75, 0.75)), QColor(255, 255, 255), 24);
}

// mpv renders a box of the hole's proportion once: a hole that grows or
// shrinks at the same proportion only moves and scales that picture, and a
// new proportion gives mpv a new box. The picture fills the hole either way.
TEST_F(PlayerPageTest, AHoleOfTheSameProportionReusesTheBoxANewProportionGetsItsOwn) {
  auto size_hole = [&](int width, int height) {
    page().evaluate_js(
        "(() => { const h = document.getElementById('player-hole'); h.style.alignSelf = 'flex-start'; "
        "h.style.width = '" +
        std::to_string(width) + "px'; h.style.height = '" + std::to_string(height) + "px'; return true; })()");
  };
  size_hole(640, 360);
  open_in_page(test::quadrant_clip());
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 60s));
  auto engine = backend.native_player.engine();
  ASSERT_TRUE(engine);
  auto margins = [&] {
    std::string text;
    for (const char* side : {"left", "top", "right", "bottom"})
      text += engine->text(std::string("video-margin-ratio-") + side).value_or("?") + " ";
    return text;
  };
  ASSERT_TRUE(wait_until([&] { return quadrants_in(screen(), element_rect("player-hole")); }));
  const std::string box_16_9 = margins();

  size_hole(320, 180);
  ASSERT_TRUE(wait_until([&] { return element_rect("player-hole").width == 320; }));
  EXPECT_TRUE(wait_until([&] { return quadrants_in(screen(), element_rect("player-hole")); }));
  EXPECT_EQ(margins(), box_16_9) << "half the size, the same box";

  size_hole(640, 240);
  ASSERT_TRUE(wait_until([&] { return element_rect("player-hole").height == 240; }));
  EXPECT_TRUE(wait_until([&] { return quadrants_in(screen(), element_rect("player-hole")); }));
  EXPECT_NE(margins(), box_16_9) << "a wider hole, a wider box";
  save_display("player_wider_hole.png");
}

// However the pause came (the page's button, a command of the backend, the
// end of the file), the page shows it from the pushed state, and a paused
// picture costs nothing: mpv draws no frame and the page is told nothing
// while nothing changes.
TEST_F(PlayerPageTest, APausedPictureDrawsNothingAndIsPushedNothingHoweverThePauseCame) {
  player::NativePlayer& player = backend.native_player;
  auto presented = [&] { return on_gui([&] { return player.layer()->presentations(); }); };
  const std::string paused_shown = "document.getElementById('player-play').textContent === 'Play'";
  const std::string playing_shown = "document.getElementById('player-play').textContent === 'Pause'";
  // Settled after the pause: a stretch of 0.7 s with no frame drawn and no
  // state pushed comes within a few seconds, however loaded the machine.
  auto falls_quiet = [&] {
    return wait_until(
        [&] {
          const long long frames = presented(), pushes = player.state_pushes();
          std::this_thread::sleep_for(700ms);
          return presented() == frames && player.state_pushes() == pushes;
        },
        10s);
  };
  auto plays = [&] {
    const long long frames = presented(), pushes = player.state_pushes();
    return wait_until([&] { return presented() > frames + 3 && player.state_pushes() > pushes + 1; });
  };
  open_in_page(test::long_quadrant_clip());
  ASSERT_TRUE(wait_for_page(page(), playing_shown, 60s))
      << page().evaluate_js("document.getElementById('player-note').textContent");
  ASSERT_TRUE(plays()) << "playing, frames are drawn and the state is pushed";

  page().evaluate_js("document.getElementById('player-play').click(), true");
  ASSERT_TRUE(wait_for_page(page(), paused_shown));
  EXPECT_TRUE(falls_quiet()) << "paused with the page's button";

  page().evaluate_js("document.getElementById('player-play').click(), true");
  ASSERT_TRUE(wait_for_page(page(), playing_shown));
  ASSERT_TRUE(plays());
  ASSERT_EQ(player.command(Json{{"action", "pause"}})["ok"], true);
  EXPECT_TRUE(wait_for_page(page(), paused_shown)) << "the page follows a pause it did not ask for";
  EXPECT_TRUE(falls_quiet()) << "paused by a command of the backend";

  const double duration = player.state()["state"]["duration"].get<double>();
  ASSERT_GT(duration, 2);
  player.command(Json{{"action", "seek"}, {"value", duration - 0.5}});
  player.command(Json{{"action", "play"}});
  ASSERT_TRUE(wait_until([&] { return player.state()["state"]["eof"] == true; }, 30s));
  EXPECT_TRUE(wait_for_page(page(), paused_shown)) << "the end of the file shows as paused";
  EXPECT_TRUE(falls_quiet()) << "stopped at the end of the file";
}

TEST_F(PlayerPageTest, ASoundWithoutPictureShowsItsFacts) {
  open_in_page(test::tone_mp3());
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 60s));
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-note').textContent"),
            "Sound only \u00b7 mp3 \u00b7 44100 Hz \u00b7 1 ch");
  EXPECT_EQ(on_gui([&] { return backend.native_player.layer()->swapchain(); }), 0) << "nothing to show";
}

// While a file opens, the page says so and offers Cancel in place of
// Open; a file on this machine has no post to list.
TEST_F(PlayerPageTest, WhileAFileOpensThePageSaysSoAndAFileIsNotListed) {
  page().evaluate_js(R"((() => {
    const $ = (id) => document.getElementById(id);
    window.__opening = null;
    window.__listings = 0;
    const show = veskApi.player_show, list = veskApi.get_playlist_urls;
    veskApi.player_show = (...args) => {
      window.__opening = [$('player-open').disabled, $('player-cancel').hidden, $('player-empty').textContent];
      return show(...args);
    };
    veskApi.get_playlist_urls = (...args) => { window.__listings++; return list(...args); };
    return true;
  })())");
  open_in_page(test::tone_mp3());
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-close').disabled === false", 60s));
  EXPECT_EQ(page().evaluate_js("window.__opening"), Json::parse(R"([true, false, "Opening\u2026"])"));
  EXPECT_EQ(page().evaluate_js("[document.getElementById('player-open').disabled, "
                               "document.getElementById('player-cancel').hidden]"),
            Json::parse("[false, true]"));
  EXPECT_EQ(page().evaluate_js("window.__listings"), 0);
}

TEST_F(PlayerPageTest, AMissingFileIsSaidInThePage) {
  open_in_page(dir / "missing.mkv");
  EXPECT_TRUE(
      wait_for_page(page(), "document.getElementById('player-note').textContent === 'Could not open this source'"));
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A link typed into the Player tab opens through mpv's link hook and the
// real yt-dlp; after the link was looked up as at paste time, it opens from
// the stored extraction and the site is not asked again. The page's
// controls drive it, and a failure reads as a sentence.
class PlayerLinkPageTest : public PlayerPageTest {
 protected:
  void open_link(const std::string& link) {
    test::replace_text(page(), "#player-path", link);
    test::click(page(), "#player-open");
  }
  bool playing_title(const std::string& title) {
    return wait_for_page(page(),
                         "document.getElementById('player-close').disabled === false && "
                         "document.getElementById('player-banner').textContent === " +
                             Json(title).dump(),
                         90s);
  }
  std::string note_text() { return page().evaluate_js("document.getElementById('player-note').textContent"); }
  test::VideoSite site{dir / "site", 640, 360, 3.0};
};

TEST_F(PlayerLinkPageTest, ALinkPlaysAndAfterThePasteTimeLookupOpensWithoutASecondExtraction) {
  site.add_page("first", "First loopback clip");
  open_link(site.url("first"));
  ASSERT_TRUE(playing_title("First loopback clip")) << note_text();
  EXPECT_GE(site.requests("first"), 1);
  ASSERT_TRUE(wait_until([&] { return on_gui([&] { return backend.native_player.layer()->presentations(); }) >= 1; }));

  // The controls: play, volume, speed.
  test::click(page(), "#player-play");
  EXPECT_TRUE(wait_until([&] { return position() > 0.2; }));
  page().evaluate_js(
      "(() => { const v = document.getElementById('player-volume'); v.value = '40'; "
      "v.dispatchEvent(new Event('change')); const s = document.getElementById('player-speed'); "
      "s.value = '1.5'; s.dispatchEvent(new Event('change')); return true; })()");
  EXPECT_TRUE(wait_until([&] {
    Json state = backend.native_player.state()["state"];
    return state["volume"] == 40.0 && state["speed"] == 1.5;
  })) << backend.native_player.state().dump();
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-audio').options.length"), 1);
  save_display("player_link.png");
  test::click(page(), "#player-close");
  ASSERT_TRUE(wait_until([&] { return backend.native_player.state()["ok"] == false; }));

  // The paste-time lookup of the same link stores its extraction; the player then loads it.
  backend.video_info.ytdlp_path = [] { return fs::path(get_binary_path("yt-dlp")); };
  Json looked_up = dispatch_command(backend, "get_video_info", Json::array({site.url("first")}));
  ASSERT_EQ(looked_up["ok"], true) << looked_up.dump();
  const int asked = site.requests("first");
  open_link(site.url("first"));
  ASSERT_TRUE(playing_title("First loopback clip")) << note_text();
  EXPECT_EQ(site.requests("first"), asked) << "no second extraction";
}

TEST_F(PlayerLinkPageTest, AFailedLinkReadsAsASentence) {
  site.add_empty_page("nothing");
  open_link(site.url("nothing"));
  EXPECT_TRUE(
      wait_for_page(page(), "document.getElementById('player-note').textContent.startsWith('Could not resolve')", 90s))
      << note_text();
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-open').disabled"), false);

  // A login wall says what to do: the stand-in answers as a private video's site does.
  const fs::path stand_in = dir / "tools" / "yt-dlp";
  fs::create_directories(stand_in.parent_path());
  fs::copy_file(fs::path(VESK_TEST_SOURCE_DIR) / "tests/player/fake_player_yt_dlp.py", stand_in);
  fs::permissions(stand_in, fs::perms::owner_all);
  backend.native_player.neighbours.ytdlp_path = [stand_in] { return stand_in.string(); };
  site.add_empty_page("private");
  open_link(site.url("private"));
  EXPECT_TRUE(wait_for_page(page(),
                            "document.getElementById('player-note').textContent === 'This video is private. Sign in "
                            "to this site in your browser and send the link from the extension.'",
                            90s))
      << note_text();
  test::save_screenshot(page(), "player_link_failure.png");
}

}  // namespace
}  // namespace vesk

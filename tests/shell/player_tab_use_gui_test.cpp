// The Player tab as a new user meets it, on the real page with the real
// backend and libmpv: the hole takes the tab's width at the video's
// proportion, a failed opening leaves nothing of the source before it, a
// sound offers no full screen, and in full screen the controls come over the
// picture when the mouse moves.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <cmath>

#include "app/shell/backend.h"
#include "tests/shell/page_input.h"
#include "tests/shell/player_tab_fixture.h"
#include "tests/support/media.h"
#include "tests/support/player_media.h"
#include "tests/support/qt/gui_test.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_for_page;

class PlayerTabUseTest : public test::PlayerTabTest {
 protected:
  void SetUp() override { open_player_tab("!!document.getElementById('player-open')"); }

  void open_in_page(const fs::path& file) {
    test::replace_text(page(), "#player-path", file.string());
    test::click(page(), "#player-open");
  }
  bool playing() {
    return wait_for_page(page(), "document.getElementById('player-play').textContent === 'Pause'", 60s);
  }
  std::string text_of(const std::string& id) {
    return page().evaluate_js("document.getElementById('" + id + "').textContent").get<std::string>();
  }
  // The display where the window is, as the user sees it (the picture lies under the page).
  void save_display(const std::string& name) {
    const QRect frame = test::on_gui([&] { return page().native()->frameGeometry(); });
    const fs::path folder = fs::path(VESK_TEST_BUILD_DIR) / "screenshots";
    fs::create_directories(folder);
    screen().copy(frame).save(QString::fromStdString((folder / name).string()));
  }
  Json box_of(const std::string& selector) {
    return page().evaluate_js("(() => { const b = document.querySelector('" + selector +
                              "').getBoundingClientRect(); return {x: b.left, y: b.top, width: b.width, "
                              "height: b.height, bottom: b.bottom}; })()");
  }
};

TEST_F(PlayerTabUseTest, TheHoleTakesTheTabsWidthAtTheVideosProportion) {
  const fs::path square = dir / "square.mkv";
  test::ffmpeg_generate(square, {"-f", "lavfi", "-i", "color=c=red:s=240x240:r=25:d=3", "-pix_fmt", "yuv420p"});
  struct Clip {
    fs::path file;
    double ratio;
  };
  for (const Clip& clip : {Clip{test::quadrant_clip(), 16.0 / 9.0}, Clip{square, 1.0}}) {
    open_in_page(clip.file);
    ASSERT_TRUE(playing()) << text_of("player-note");
    const std::string ratio =
        "(() => { const b = document.getElementById('player-hole').getBoundingClientRect(); "
        "return Math.abs(b.width / b.height - " +
        std::to_string(clip.ratio) + ") < 0.02; })()";
    EXPECT_TRUE(wait_for_page(page(), ratio)) << clip.file << ": " << box_of("#player-hole").dump();
    const Json hole = box_of("#player-hole"), stage = box_of("#player-stage");
    const double view_height = page().evaluate_js("window.innerHeight").get<double>();
    // As wide as the tab, unless the window's height leaves less (then taller
    // than the old fixed strip); never below the window's bottom.
    const bool tab_wide = std::abs(hole["width"].get<double>() - stage["width"].get<double>()) < 1;
    EXPECT_TRUE(tab_wide || hole["height"].get<double>() > 360) << hole.dump() << " in " << stage.dump();
    EXPECT_LE(hole["bottom"].get<double>(), view_height) << hole.dump();
  }
  save_display("player_tab_square_hole.png");
}

TEST_F(PlayerTabUseTest, AFailedOpeningLeavesNothingOfTheSourceBefore) {
  open_in_page(test::quadrant_clip());
  ASSERT_TRUE(playing()) << text_of("player-note");
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-time').textContent.endsWith('/ 0:03')"));
  ASSERT_GT(page().evaluate_js("document.getElementById('player-audio').options.length").get<int>(), 0);
  open_in_page(dir / "missing.mkv");
  ASSERT_TRUE(wait_for_page(page(),
                            "document.getElementById('player-note').textContent === "
                            "'Could not open this source'"));
  EXPECT_EQ(text_of("player-time"), "0:00 / 0:00");
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-seek').max"), "0");
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-seek').value"), "0");
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-audio').options.length"), 0);
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-sub').options.length"), 1) << "only Off";
  EXPECT_EQ(text_of("player-play"), "Play");
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-fullscreen').disabled"), true);
}

TEST_F(PlayerTabUseTest, ASoundOffersNoFullScreen) {
  open_in_page(test::tone_mp3());
  ASSERT_TRUE(playing()) << text_of("player-note");
  EXPECT_EQ(page().evaluate_js("document.getElementById('player-fullscreen').hidden"), true);
  page().evaluate_js(
      "document.getElementById('player-hole').dispatchEvent(new MouseEvent('dblclick', "
      "{bubbles: true})), true");
  EXPECT_FALSE(backend.native_player.is_full_screen());
  EXPECT_EQ(page().evaluate_js("document.documentElement.classList.contains('player-fullscreen')"), false);
  // A video after it offers it again.
  open_in_page(test::quadrant_clip());
  ASSERT_TRUE(wait_for_page(page(), "document.getElementById('player-fullscreen').hidden === false", 60s));
}

TEST_F(PlayerTabUseTest, InFullScreenTheControlsComeOverThePictureWhenTheMouseMoves) {
  open_in_page(test::quadrant_clip());
  ASSERT_TRUE(playing()) << text_of("player-note");
  test::click(page(), "#player-fullscreen");
  ASSERT_TRUE(test::wait_until([&] { return backend.native_player.is_full_screen(); }, 30s));
  const std::string visible = "getComputedStyle(document.getElementById('player-play')).visibility === 'visible'";
  ASSERT_TRUE(
      wait_for_page(page(), "document.documentElement.classList.contains('player-fullscreen') && !(" + visible + ")"))
      << "no controls over the picture until the mouse moves";
  // The controls stay only a short while after the last move, which a loaded
  // machine can miss between two looks: keep moving until they are seen.
  int moves = 0;
  EXPECT_TRUE(test::wait_until([&] {
    ++moves;
    test::move_mouse(page(), 300 + (moves % 2) * 20, 200 + (moves % 2) * 20);
    return page().evaluate_js(visible).get<bool>();
  })) << "the mouse moved: the controls show";
  const Json bar = box_of(".player-transport");
  const double view_height = page().evaluate_js("window.innerHeight").get<double>();
  EXPECT_NEAR(bar["bottom"].get<double>(), view_height, 1) << "over the bottom of the picture: " << bar.dump();
  test::save_screenshot(page(), "player_full_screen_controls.png");
  EXPECT_TRUE(wait_for_page(page(), "!(" + visible + ")", 10s)) << "they go once the mouse rests";
  test::press_key(page(), Qt::Key_Escape);
  EXPECT_TRUE(test::wait_until([&] { return !backend.native_player.is_full_screen(); }, 30s));
}

}  // namespace
}  // namespace vesk

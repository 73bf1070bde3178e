// The native player on a bare main window of the test's display (no web
// view in it), with real libmpv engines: what the player does where a
// window holds no page, where the window's frame refuses the player border,
// when a render hook outlives its player, and how a freeze is guarded.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <stdexcept>

#include "app/player/native_player.h"
#include "app/player/video_widget.h"
#include "tests/support/player_media.h"
#include "tests/support/qt/gui_test.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

using test::on_gui;

const Json kRect = {{"x", 0}, {"y", 0}, {"width", 320}, {"height", 180}};

class NativePlayerBareWindow : public test::UserDataTest {
 protected:
  void SetUp() override {
    UserDataTest::SetUp();
    on_gui([this] {
      window = new QMainWindow();  // no central widget: no page to make see-through
      window->resize(640, 360);
      window->show();
    });
  }
  void TearDown() override {
    player.reset();
    VideoEngine::set_render_setup(nullptr);
    on_gui([this] { delete window; });
  }
  void make_player(BorderRecord border = {}) {
    player = std::make_unique<NativePlayer>([this] { return window; }, page, std::move(border));
    player->extra_options = {{"ao", "null"}};
  }

  QMainWindow* window = nullptr;
  PageEvents page;
  std::unique_ptr<NativePlayer> player;
};

// The layer is made under a window without a page, in the application's
// background colour whatever colour the page's scheme has; the picture
// cannot be shown through a page that is not there, which the show answers
// and the log says.
TEST_F(NativePlayerBareWindow, WithoutAPageThePictureCannotBeShown) {
  make_player();
  Json shown = player->show({{"rect", kRect}, {"source", test::quadrant_clip().string()}, {"background", "#ecebe9"}});
  EXPECT_EQ(shown, (Json{{"ok", false}, {"error", "Composition layer failed"}}));
  EXPECT_NE(log().find("couche video : the main window holds no page"), std::string::npos) << log();
  ASSERT_NE(player->layer(), nullptr);
  EXPECT_EQ(on_gui([this] { return player->layer()->widget()->background().name(QColor::HexRgb); }),
            QString("#2e2d2c"));
}

// A sound has no picture: the window frame records the player border, and a
// frame that refuses it is logged, the sound still shown. The border already
// there is taken off with the layer and put on again for the sound: each
// refusal has its line.
TEST_F(NativePlayerBareWindow, ABorderTheFrameRefusesIsLoggedAndTheSoundStillShows) {
  make_player({[] { return std::optional<int>(kPlayerBorderColour); },
               [](std::optional<int> colour) {
                 throw std::runtime_error(colour ? "the frame refused the border" : "the frame kept the border");
               }});
  Json shown = player->show({{"rect", kRect}, {"source", test::tone_mp3().string()}});
  EXPECT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["audioOnly"], true);
  EXPECT_NE(log().find("bordure du lecteur : the frame kept the border"), std::string::npos) << log();
  EXPECT_NE(log().find("bordure du lecteur : the frame refused the border"), std::string::npos) << log();
}

// The render hook is the engines' and outlives the player that installed
// it: an engine made after that player is gone gets no render context of a
// layer that no longer exists, and says so.
TEST_F(NativePlayerBareWindow, AnEngineMadeAfterItsPlayerIsGoneRefusesToRender) {
  make_player();
  player->show({{"rect", kRect}, {"source", test::quadrant_clip().string()}});
  ASSERT_NE(player->layer(), nullptr) << "the show made the layer and its hook";
  player.reset();
  try {
    VideoEngine engine(*mpv_library_path(), {{"vo", "libmpv"}, {"ao", "null"}});
    FAIL() << "an engine was made with no layer to render to";
  } catch (const EngineError& e) {
    EXPECT_STREQ(e.what(), "lecteur ferme : aucun rendu");
  }
}

// One freeze, one guard: a freeze lifted by the page takes its guard with
// it, and a guard lifts a freeze the page forgot.
TEST_F(NativePlayerBareWindow, EachFreezeHasOneGuardThatGoesWithIt) {
  make_player();
  for (int i = 0; i < 5; ++i) {
    Json frozen = player->freeze_for_full_screen();
    ASSERT_EQ(frozen, (Json{{"ok", true}, {"fige", true}}));
    EXPECT_TRUE(on_gui([this] { return player->freeze_guard_armed(); }));
    EXPECT_EQ(player->unfreeze_after_full_screen()["fige"], true);
    EXPECT_FALSE(on_gui([this] { return player->freeze_guard_armed(); })) << "freeze " << i;
  }
  player->freeze_max_s = 0.05;
  ASSERT_EQ(player->freeze_for_full_screen()["fige"], true);
  EXPECT_TRUE(test::wait_until([this] { return player->freeze_token() == 0; }));
  EXPECT_FALSE(on_gui([this] { return player->freeze_guard_armed(); }));
}

}  // namespace
}  // namespace vesk::player

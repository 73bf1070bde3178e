// The video layer on the test's display (Mesa's OpenGL under Xvfb) with real
// libmpv engines: render tokens, frame counts, linking, hiding, release on
// close, the window's freeze and the screen measures.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QWidget>
#include <thread>

#include "app/player/screen_measures.h"
#include "app/player/video_layer.h"
#include "app/player/window_effects.h"
#include "tests/support/player_media.h"
#include "tests/support/qt/gui_test.h"

namespace vesk::player {
namespace {

using namespace std::chrono_literals;
using test::on_gui;
using test::wait_until;

// Each test gets a shown 640x360 window with a VideoLayer on it, and engines that a process-wide
// hook hands to that layer as they are made. Work on widgets goes through on_gui, while the test
// body polls with wait_until for frames that arrive in their own time. The order of life matters:
// the layer exists before the hook is installed, and the engines are gone before the layer and its
// window are destroyed.
class VideoLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    on_gui([this] {
      window = new QMainWindow();
      window->setCentralWidget(new QWidget());
      window->resize(640, 360);
      window->show();
      layer = std::make_unique<VideoLayer>(window, "#102030");
    });
    // The hook is static and captures this fixture, so it outlives the test unless TearDown clears
    // it. An engine made later would then call through a dead pointer.
    VideoEngine::set_render_setup([this](VideoEngine& e) { layer->prepare_engine(e, 640, 360); });
  }
  void TearDown() override {
    // Engines go first, because closing one frees a render context that the layer made for it, and
    // the layer must still be there for that.
    engines.clear();
    VideoEngine::set_render_setup(nullptr);
    on_gui([this] {
      // PreparingFailsWhenTheWidgetIsGone has already destroyed the layer by now, so a second
      // destroy has to be harmless. It comes before the delete because the layer's widget lives in
      // this window.
      layer->destroy();
      delete window;
    });
  }
  // The reference stays good while more engines are added, since the vector moves only the
  // unique_ptrs. A failed open is an EXPECT because a fatal ASSERT can't be used in a function
  // that returns a value.
  VideoEngine& add_engine(MpvOptions extra = {}) {
    // With vo=libmpv, mpv opens no window and leaves the drawing to the render context. Pause
    // holds the picture on one frame, so tests can compare pixels without racing playback.
    MpvOptions options{{"vo", "libmpv"}, {"ao", "null"}, {"pause", "yes"}, {"keep-open", "yes"}};
    options.insert(options.end(), extra.begin(), extra.end());
    engines.push_back(std::make_unique<VideoEngine>(*mpv_library_path(), options));
    VideoEngine& e = *engines.back();
    EXPECT_TRUE(e.open(test::quadrant_clip().string(), 30));
    return e;
  }

  QMainWindow* window = nullptr;
  std::unique_ptr<VideoLayer> layer;
  std::vector<std::unique_ptr<VideoEngine>> engines;
};

TEST_F(VideoLayerTest, EachEngineGetsARenderContextThatCountsItsFrames) {
  // Token 0 stands for "nothing linked", and a count asked for an unknown token is 0 rather than
  // an error.
  EXPECT_EQ(layer->swapchain(), 0);
  EXPECT_EQ(layer->presentations(), 0);
  EXPECT_EQ(VideoLayer::presentations_of(0), 0);
  EXPECT_EQ(VideoLayer::presentations_of(999999), 0);
  EXPECT_FALSE(on_gui([&] { return layer->link(999999); }));

  VideoEngine& first = add_engine();
  VideoEngine& second = add_engine();
  ASSERT_GT(first.render_token, 0);
  // Tokens are compared with each other and not with fixed numbers, so the test doesn't depend on
  // how many engines earlier tests made.
  EXPECT_EQ(second.render_token, first.render_token + 1) << "tokens in creation order";
  // Both render, linked or not.
  EXPECT_TRUE(wait_until([&] { return VideoLayer::presentations_of(first.render_token) >= 1; }));
  EXPECT_TRUE(wait_until([&] { return VideoLayer::presentations_of(second.render_token) >= 1; }));

  ASSERT_TRUE(on_gui([&] { return layer->link(first.render_token); }));
  EXPECT_FALSE(on_gui([&] { return layer->link(999999); })) << "an unknown token changes nothing";
  EXPECT_EQ(layer->swapchain(), first.render_token);
  on_gui([&] { return layer->place(0, 0, 320, 180, {2.0, 2.0}); });
  EXPECT_EQ(layer->scale(), (std::pair<double, double>{2.0, 2.0}));
  EXPECT_GE(layer->presentations(), 1);

  // Closing the linked engine frees its context first and unlinks it.
  int token = first.render_token;
  first.close();
  EXPECT_EQ(VideoLayer::presentations_of(token), 0);
  EXPECT_EQ(layer->presentations(), 0);
  // swapchain() still gives the closed engine's token although the widget's link is already null.
  // Only the hide() below brings it back to 0, so a non-zero token is no proof of a live picture.
  EXPECT_EQ(layer->swapchain(), token);
  EXPECT_EQ(on_gui([&] { return layer->widget()->linked; }), nullptr);
  EXPECT_FALSE(on_gui([&] { return layer->link(token); })) << "a freed token is gone";

  on_gui([&] { layer->hide(); });
  // The second hide finds nothing linked and must change nothing.
  on_gui([&] { layer->hide(); });
  EXPECT_EQ(layer->swapchain(), 0);
  EXPECT_GE(VideoLayer::presentations_of(second.render_token), 1) << "hiding frees nothing";

  VideoEngine& third = add_engine();
  EXPECT_EQ(third.render_token, second.render_token + 1) << "a freed token is never handed out again";
}

TEST_F(VideoLayerTest, AnEngineNotShownDrawsItsFrameWithoutWaitingForAPaint) {
  VideoEngine& shown = add_engine();
  ASSERT_TRUE(wait_until([&] { return VideoLayer::presentations_of(shown.render_token) >= 1; }));
  ASSERT_TRUE(on_gui([&] { return layer->link(shown.render_token); }));
  // A hidden widget never paints: what is drawn now is drawn outside a paint.
  on_gui([&] { layer->widget()->hide(); });
  VideoEngine& opening = add_engine();
  EXPECT_TRUE(wait_until([&] { return VideoLayer::presentations_of(opening.render_token) >= 1; }))
      << "an opening waits for this frame before it links the engine";
  on_gui([&] { layer->widget()->show(); });
}

// Margins of 0.5 on a 640x360 surface leave the picture 320x180 in its top-left corner, the same
// size as the zone at (40, 20). The points read are the centres of the four colour quarters: 80 or
// 240 across and 45 or 135 down, added to the zone's corner.
TEST_F(VideoLayerTest, ThePictureIsCopiedRightWayUpToItsPlace) {
  // The picture in the surface's top-left quarter, which the zone copies.
  VideoEngine& e = add_engine({{"video-margin-ratio-right", "0.5"}, {"video-margin-ratio-bottom", "0.5"}});
  on_gui([&] {
    layer->link(e.render_token);
    layer->place(40, 20, 320, 180);
  });
  ASSERT_TRUE(wait_until([&] { return layer->presentations() >= 1; }));
  QImage shot;
  auto pixel = [&](int x, int y) { return shot.pixelColor(x, y); };
  // A counted frame may not have reached the widget yet, so the grab is repeated until red shows.
  // An upside-down copy would put blue at this point and the wait would run out. The last grab
  // stays in shot for the checks below.
  EXPECT_TRUE(wait_until([&] {
    shot = on_gui([&] { return layer->widget()->grabFramebuffer(); });
    return pixel(40 + 80, 20 + 45).red() > 230 && pixel(40 + 80, 20 + 45).green() < 30;
  }));
  EXPECT_LT(pixel(40 + 240, 20 + 45).red(), 30) << "lime top-right";
  EXPECT_GT(pixel(40 + 240, 20 + 45).green(), 230);
  EXPECT_GT(pixel(40 + 240, 20 + 135).blue(), 230) << "white bottom-right";
  EXPECT_GT(pixel(40 + 240, 20 + 135).red(), 230);
  EXPECT_GT(pixel(40 + 80, 20 + 135).blue(), 230) << "blue bottom-left";
  EXPECT_LT(pixel(40 + 80, 20 + 135).red(), 30);
  // The background is compared exactly, while the picture gets thresholds because video coding
  // shifts its colours a little.
  EXPECT_EQ(pixel(10, 10), QColor("#102030")) << "the background outside the zone";

  // The eyedropper reads the decoded picture itself.
  auto red = e.sample_pixels(0.25, 0.25);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->size(), 25u);
  // The median of the 25 pixels gives "#RRGGBB": substr(3) is green and blue together, and
  // substr(1, 2) is red.
  auto hex = median_hex(*red);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->substr(3), "0000") << *hex;
  EXPECT_GE(std::stoi(hex->substr(1, 2), nullptr, 16), 0xF0) << *hex;
  // (1, 1) is the far corner of the picture, where a sample must still be found.
  auto white = median_hex(*e.sample_pixels(1, 1));
  EXPECT_GE(std::stoi(white->substr(5, 2), nullptr, 16), 0xF0) << *white;
  // The zone ends before x = 360 and y = 200, so this point lies beyond its far corner.
  EXPECT_EQ(pixel(400, 300), QColor("#102030"));
}

TEST_F(VideoLayerTest, APausedPictureIsDrawnForNewMarginsAfterTheGuiThreadWasBusy) {
  // The paused picture in the surface's top-left quarter.
  VideoEngine& e = add_engine({{"video-margin-ratio-right", "0.5"}, {"video-margin-ratio-bottom", "0.5"}});
  on_gui([&] {
    layer->link(e.render_token);
    layer->place(0, 0, 640, 360);
  });
  QImage shot;
  auto white_at = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.red() > 230 && c.green() > 230 && c.blue() > 230;
  };
  auto grab = [&] { shot = on_gui([&] { return layer->widget()->grabFramebuffer(); }); };
  ASSERT_TRUE(wait_until([&] {
    grab();
    return white_at(240, 135);
  })) << "the white quarter of a picture drawn in the top-left quarter";
  // With margins the white quarter spans 160 to 319 across and 90 to 179 down. Without them it is
  // centred on (480, 270), which must not be white yet or the later wait would prove nothing.
  EXPECT_FALSE(white_at(480, 270));

  // The whole surface for the box, while the GUI thread stays busy longer
  // than mpv waits for its render of the paused frame (0.2 s).
  on_gui([&] {
    // The margins are written in the same GUI task as the sleep, so the redraw they call for can't
    // be served until mpv has given up waiting.
    write_box_margins(e, MarginRatios{});
    std::this_thread::sleep_for(600ms);
  });
  // Both points are needed: (480, 270) turns white only in the full-size picture, where (240, 135)
  // falls in the red quarter.
  EXPECT_TRUE(wait_until([&] {
    grab();
    return white_at(480, 270) && !white_at(240, 135);
  })) << "the frame of the old box stays on screen";
}

TEST_F(VideoLayerTest, FreezeTokensRiseAndTheWindowRepaintsAgain) {
  int first = on_gui([&] { return freeze_window(window); });
  int second = on_gui([&] { return freeze_window(window); });
  EXPECT_EQ(second, first + 1);
  EXPECT_FALSE(on_gui([&] { return window->updatesEnabled(); }));
  // One unfreeze lifts both freezes, so freezes are not counted. The second unfreeze below meets a
  // window that already repaints and leaves it so.
  on_gui([&] { unfreeze_window(window); });
  EXPECT_TRUE(on_gui([&] { return window->updatesEnabled(); }));
  on_gui([&] { unfreeze_window(window); });
  EXPECT_TRUE(on_gui([&] { return window->updatesEnabled(); }));
}

TEST_F(VideoLayerTest, ScreenMeasuresOfTheDisplay) {
  auto [width, height] = largest_screen();
  EXPECT_GE(width, 640);
  EXPECT_GE(height, 360);
  EXPECT_EQ(window_scale(window), 1.0);
  EXPECT_EQ(window_scale(), 1.0);
}

TEST_F(VideoLayerTest, MakingTheLayerLoadsTheEnginesLibraryAheadOfAnyEngine) {
  ASSERT_TRUE(engines.empty());
  // The library is loaded in the background, hence the wait, with a long limit for a slow machine.
  EXPECT_TRUE(wait_until([] { return mpv_library_loaded_ahead_for_tests(); }, 30s));
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so this call can't
  // bring it in by itself.
  EXPECT_NE(dlopen(kMpvLibraryName, RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(VideoLayerTest, PreparingFailsWhenTheWidgetIsGone) {
  // Only the layer's widget goes; the object stays, so the hook still has a layer to call and the
  // failure comes out of add_engine as an EngineError.
  on_gui([&] { layer->destroy(); });
  EXPECT_THROW(add_engine(), EngineError);
}

}  // namespace
}  // namespace vesk::player

// Frame capture and colour picking on real libmpv engines (no display:
// vo=null still holds the decoded frame) with the real ffmpeg.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cmath>
#include <thread>

#include "app/player/frame_capture.h"
#include "tests/support/eventually.h"
#include "tests/support/player_media.h"
#include "tests/support/user_data_dir.h"

namespace vesk::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::eventually;

// Each channel of "#RRGGBB" within `tolerance` of `want` (YUV 4:2:0 and back).
bool near_hex(const Json& hex, QColor want, int tolerance = 12) {
  // The length is checked first because QColor also reads forms such as "#RGB" and colour names.
  // With the default tolerance, #F30C0C still passes for pure red: 243 is 12 below 255, and 12 is
  // 12 above 0.
  if (!hex.is_string() || hex.get<std::string>().size() != 7) return false;
  QColor got(QString::fromStdString(hex.get<std::string>()));
  return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
         std::abs(got.blue() - want.blue()) <= tolerance;
}

QImage image_of(const Json& result) {
  // A failed capture has no url; the null image returned then makes the caller's size check fail
  // instead of decoding garbage.
  const std::string url = result.value("url", "");
  const std::string prefix = "data:image/jpeg;base64,";
  if (!url.starts_with(prefix)) return {};
  return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(prefix.size()))), "JPEG");
}

class FrameCaptureTest : public test::UserDataTest {
 protected:
  // The quadrant clip (or its 60 s form, for a test that plays it on a
  // loaded machine past the 3 s clip's end), paused at `position` seconds.
  std::shared_ptr<VideoEngine> opened_at(double position, const fs::path& clip = test::quadrant_clip()) {
    // Starting paused keeps the position still for the seek below, and keep-open holds the last
    // frame at the end of the clip instead of unloading it.
    MpvOptions options = {{"vo", "null"}, {"ao", "null"}, {"pause", "yes"}, {"keep-open", "yes"}, {"terminal", "no"}};
    auto engine = std::make_shared<VideoEngine>(*mpv_library_path(), options);
    // EXPECT rather than ASSERT, because ASSERT can only return from a function that returns void.
    EXPECT_TRUE(engine->open(clip.string(), 30));
    EXPECT_TRUE(engine->wait_for_stream(30));
    // "exact" decodes up to the asked time; a plain seek may stop at a keyframe some way off.
    engine->command({"seek", VideoEngine::number_text(position), "absolute+exact"});
    // The seek goes on after the command returns, so wait until the position is within 0.05 s and
    // the engine has stopped seeking. A capture taken earlier could show the previous frame.
    EXPECT_TRUE(eventually([&] {
      auto at = engine->number("time-pos");
      return at && std::abs(*at - position) < 0.05 && engine->flag("seeking") == false;
    }));
    return engine;
  }
  // Tests change the program and the time limit here; each test gets a new fixture, so a change
  // does not reach the next one.
  FrameCaptureTools tools;
};

TEST_F(FrameCaptureTest, TheShownFrameComesBackAsAThumbnailWithTheEnginePosition) {
  auto engine = opened_at(1.5);
  Json r = capture_frame(engine, tools);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_NEAR(r["position"].get<double>(), 1.5, 0.05);
  QImage thumb = image_of(r);
  ASSERT_EQ(thumb.size(), QSize(256, 144)) << "320x180 scaled to 256 wide, height even";
  struct Quadrant {
    const char* what;
    QPoint at;
    QColor color;
  };
  // The points are the centres of the quadrants, a quarter and three quarters of 256 and 144, far
  // from the borders where scaling and JPEG blend the colours.
  for (const Quadrant& q :
       {Quadrant{"red top-left", {64, 36}, QColor(255, 0, 0)}, Quadrant{"lime top-right", {192, 36}, QColor(0, 255, 0)},
        Quadrant{"blue bottom-left", {64, 108}, QColor(0, 0, 255)},
        Quadrant{"white bottom-right", {192, 108}, QColor(255, 255, 255)}}) {
    QColor got = thumb.pixelColor(q.at);
    // The limit is on the sum of the three channel differences, so 45 allows about 15 a channel.
    EXPECT_LE(std::abs(got.red() - q.color.red()) + std::abs(got.green() - q.color.green()) +
                  std::abs(got.blue() - q.color.blue()),
              45)
        << q.what << ": " << got.name().toStdString();
  }
  EXPECT_EQ(engine->flag("pause"), true) << "a paused player stays paused";
}

TEST_F(FrameCaptureTest, APlayingPlayerPlaysOnAfterACaptureEvenAFailedOne) {
  auto engine = opened_at(0.2, test::long_quadrant_clip());
  engine->set("pause", false);
  Json r = capture_frame(engine, tools);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(engine->flag("pause"), false);

  tools.ffmpeg = (dir / "no-such-ffmpeg").string();
  // The whole reply is compared, so a failure may carry no url or position; the details go to the
  // log only.
  EXPECT_EQ(capture_frame(engine, tools), (Json{{"ok", false}, {"error", "Capture failed"}}));
  EXPECT_EQ(engine->flag("pause"), false);
  EXPECT_NE(log().find("player_capture_frame : "), std::string::npos) << log();
}

TEST_F(FrameCaptureTest, AThumbnailPastItsTimeLimitIsAFailedCaptureThatSaysWhy) {
  auto engine = opened_at(0.2);
  engine->set("pause", false);
  const auto slow = dir / "slow-ffmpeg";
  // `exec` makes the sleep take the shell's place, so stopping the started process stops the sleep
  // as well and leaves no child behind.
  test::write_file(slow, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  tools.ffmpeg = slow.string();
  // The log message checked below quotes this limit, so the two must change together.
  tools.thumb_limit = 300ms;
  EXPECT_EQ(capture_frame(engine, tools), (Json{{"ok", false}, {"error", "Capture failed"}}));
  EXPECT_NE(log().find("player_capture_frame : ffmpeg did not finish within 300 ms"), std::string::npos) << log();
  EXPECT_EQ(engine->flag("pause"), false) << "resumed all the same";
}

TEST_F(FrameCaptureTest, EachQuadrantIsPickedInItsColourAndThePlayerStaysPaused) {
  auto engine = opened_at(1.0);
  // Set playing first, so the pause checked at the end comes from pick_color; unlike
  // capture_frame, it does not resume the player.
  engine->set("pause", false);
  struct Point {
    // Json rather than double, because a coordinate may also arrive as text, as in the "0.25" row.
    Json fx, fy;
    QColor color;
  };
  // The fractions 0 and 1 are both valid. On a 320-pixel row, 1 x 320 would be one past the last
  // column, 319, yet the pick must still give the edge colour.
  const Point points[] = {
      {0.25, 0.25, QColor(255, 0, 0)},     {0.75, 0.25, QColor(0, 255, 0)},    {0.25, 0.75, QColor(0, 0, 255)},
      {0.75, 0.75, QColor(255, 255, 255)}, {"0.25", "0.2", QColor(255, 0, 0)}, {0, 0, QColor(255, 0, 0)},
      {1, 1, QColor(255, 255, 255)},       {1, 0, QColor(0, 255, 0)},
  };
  for (const Point& p : points) {
    Json r = pick_color(engine, p.fx, p.fy, tools);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_TRUE(near_hex(r["hex"], p.color)) << p.fx << "," << p.fy << " -> " << r.dump();
    // Upper-casing changes nothing, so the digits A to F already come in capitals.
    EXPECT_EQ(r["hex"].get<std::string>(), QString::fromStdString(r["hex"]).toUpper().toStdString());
  }
  EXPECT_EQ(engine->flag("pause"), true);
}

TEST_F(FrameCaptureTest, APointOutsideTheFrameOrNotANumberIsRefused) {
  auto engine = opened_at(0.5);
  // NaN needs its own row: it compares false with everything, so a test for "below 0 or above 1"
  // alone would let it through. `true` must not pass as 1, nor an empty text as 0.
  const std::pair<Json, Json> refused[] = {
      {"abc", 0.5}, {nullptr, 0.5}, {1.5, 0.5}, {0.5, -0.1}, {std::nan(""), 0.5}, {true, 0.5}, {"", ""},
  };
  for (const auto& [fx, fy] : refused)
    EXPECT_EQ(pick_color(engine, fx, fy, tools), (Json{{"ok", false}, {"error", "Invalid point"}})) << fx << "," << fy;
}

TEST_F(FrameCaptureTest, WithoutAnOpenEngineThereIsNoPlayer) {
  const Json none{{"ok", false}, {"error", "No player"}};
  EXPECT_EQ(capture_frame(nullptr, tools), none);
  EXPECT_EQ(pick_color(nullptr, 0.5, 0.5, tools), none);
  auto engine = opened_at(0.5);
  // The pointer is still valid after this, so the closed state itself must be noticed, not just a
  // null engine.
  engine->close();
  EXPECT_EQ(capture_frame(engine, tools), none);
  EXPECT_EQ(pick_color(engine, 0.5, 0.5, tools), none);
}

}  // namespace
}  // namespace vesk::player

// The player's arithmetic: blit rectangles, the geometry of the hole on the
// fixed surface, the subtitles' place,
// screen sizes, the eyedropper's zone and median, numbers as mpv reads them.
#include "app/player/player_geometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/player/engine_options.h"
#include "app/player/native_player.h"
#include "app/player/pixel_sample.h"
#include "app/player/screen_measures.h"
#include "app/player/video_widget.h"

namespace vesk::player {
namespace {

TEST(BlitRects, WorkedExamples) {
  struct Case {
    Placement placement;
    long long target_h, fbo_h;
    BlitRects expected;
  };
  const std::vector<Case> cases = {
      {{100, 50, 1280, 720, 0.5, 0.5}, 800, 1136, {{0, 416, 1280, 1136}, {100, 390, 740, 750}}},
      {{11.5, 0.5, 100, 101, 1.0, 1.0}, 600, 1000, {{0, 899, 100, 1000}, {12, 498, 112, 600}}},
      {{0, 0, 1920, 1080, 1.0, 1.0}, 1080, 1080, {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
      // Outside the widget: passed on unclamped.
      {{-10, -20, 100, 50, 1.0, 1.0}, 40, 60, {{0, 10, 100, 60}, {-10, 10, 90, 60}}},
  };
  for (const auto& c : cases) EXPECT_EQ(blit_rects(c.placement, c.target_h, c.fbo_h), c.expected);
}

TEST(BlitRects, TheBandIsBlittedForTheEdgesButOnlyTheBoxIsDrawn) {
  // A 640x360 hole at (100, 80) of a 720 px high widget: the box of the
  // surface lands on it exactly, the band around it is cut.
  const PlayerGeometry g = player_geometry({100, 80, 640, 360}, 1.0, {1984, 1144}, std::nullopt);
  const BlitRects r = blit_rects(g.pose, 720, 1144);
  EXPECT_EQ(r.src, (std::array<long long, 4>{0, 0, 1984, 1144}));
  EXPECT_EQ(r.dst, (std::array<long long, 4>{89, 269, 751, 651}));
  EXPECT_EQ(shown_area(g.pose, 720), (std::array<long long, 4>{100, 280, 740, 640}));
  // Without a band the drawn area is the whole destination.
  const Placement plain{11.5, 0.5, 100, 101, 1.0, 1.0};
  const BlitRects p = blit_rects(plain, 600, 1000);
  EXPECT_EQ(shown_area(plain, 600), p.dst);
}

TEST(BlitRects, AnUnscaledCopyIsBlittedNearestAScaledOneLinear) {
  struct Case {
    Placement placement;
    long long target_h, fbo_h;
    bool unscaled;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1280, 720, 1.0, 1.0}, 720, 1080, true},
      // Rows 498..600 for 101 source rows: the rounding stretches it.
      {{11.5, 0.5, 100, 101, 1.0, 1.0}, 600, 1000, false},
      {{100, 50, 1280, 720, 0.5, 0.5}, 800, 1136, false},
      {{0, 0, 1280, 720, 1.0, 0.5}, 720, 1080, false},
      // A slight scale: 100 columns land on 102.
      {{0.5, 0, 100, 50, 1.01, 1.0}, 100, 100, false},
      // Each edge taken half to even on its own: 0.5..3.5 is 0..4, four
      // columns for three (scaled); 0.5..4.5 is 0..4, four for four.
      {{0.5, 0, 3, 2, 1.0, 1.0}, 10, 10, false},
      {{0.5, 0, 4, 2, 1.0, 1.0}, 10, 10, true},
  };
  for (const auto& c : cases) {
    const BlitRects r = blit_rects(c.placement, c.target_h, c.fbo_h);
    EXPECT_EQ(r.copies_unscaled(), c.unscaled) << c.placement.x << " " << c.placement.clip_width;
    EXPECT_EQ(blit_filter(r), c.unscaled ? GL_NEAREST : GL_LINEAR);
  }
}

std::string six(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

TEST(PlayerGeometry, TheBoxHasTheHolesProportionAndTheLargestSizeTheSurfaceAllows) {
  struct Case {
    PageRect rect;
    double scale;
    PixelSize largest;
    PixelRect hole;
    int margin;
    PixelSize surface, box;
    std::array<std::string, 4> ratios;
  };
  const std::vector<Case> cases = {
      // Exactly the inner area's proportion: the first branch.
      {{100, 80, 640, 360},
       1.0,
       {1920, 1080},
       {100, 80, 640, 360},
       32,
       {1984, 1144},
       {1920, 1080},
       {"0.016129", "0.027972", "0.016129", "0.027972"}},
      // Taller than the inner area: the height is the limit.
      {{0, 0, 800, 600},
       1.5,
       {2880, 1620},
       {0, 0, 1200, 900},
       48,
       {2976, 1716},
       {2160, 1620},
       {"0.016129", "0.027972", "0.258065", "0.027972"}},
      // The whole screen gives the same box as a small hole of its proportion.
      {{0, 0, 1920, 1080},
       1.0,
       {1920, 1080},
       {0, 0, 1920, 1080},
       32,
       {1984, 1144},
       {1920, 1080},
       {"0.016129", "0.027972", "0.016129", "0.027972"}},
      // Nothing, or sides of zero or less: a one-pixel hole and a square box.
      {{},
       1.0,
       {1920, 1080},
       {0, 0, 1, 1},
       32,
       {1984, 1144},
       {1080, 1080},
       {"0.016129", "0.027972", "0.439516", "0.027972"}},
      {{5, 5, -10, 0},
       1.0,
       {1920, 1080},
       {5, 5, 1, 1},
       32,
       {1984, 1144},
       {1080, 1080},
       {"0.016129", "0.027972", "0.439516", "0.027972"}},
      // A very narrow hole: its right share is held at 0.98.
      {{0, 0, 1, 1000},
       1.0,
       {1920, 1080},
       {0, 0, 1, 1000},
       32,
       {1984, 1144},
       {1, 1080},
       {"0.016129", "0.027972", "0.980000", "0.027972"}},
  };
  for (const auto& c : cases) {
    const PixelSize surface = surface_size(c.scale, c.largest);
    EXPECT_EQ(surface, c.surface);
    const PlayerGeometry g = player_geometry(c.rect, c.scale, surface, std::nullopt);
    EXPECT_EQ(g.hole, c.hole);
    EXPECT_EQ(g.margin, c.margin);
    EXPECT_EQ(g.box, c.box) << c.rect.width << "x" << c.rect.height;
    EXPECT_EQ((std::array{six(g.margins.left), six(g.margins.top), six(g.margins.right), six(g.margins.bottom)}),
              c.ratios);
  }
}

TEST(PlayerGeometry, TheLayerPutsTheBoxOnTheHoleAndItsBandAroundIt) {
  const PlayerGeometry small = player_geometry({100, 80, 640, 360}, 1.0, {1984, 1144}, std::nullopt);
  EXPECT_DOUBLE_EQ(small.pose.scale_x, 1.0 / 3);
  EXPECT_DOUBLE_EQ(small.pose.scale_y, 1.0 / 3);
  EXPECT_DOUBLE_EQ(small.pose.x, 100 - 32.0 / 3);
  EXPECT_DOUBLE_EQ(small.pose.y, 80 - 32.0 / 3);
  EXPECT_DOUBLE_EQ(small.pose.clip_width, 1984);
  EXPECT_DOUBLE_EQ(small.pose.clip_height, 1144);
  // On screen the box covers the hole exactly.
  EXPECT_DOUBLE_EQ(small.pose.x + 32 * small.pose.scale_x, 100);
  EXPECT_DOUBLE_EQ(small.pose.x + (32 + 1920) * small.pose.scale_x, 740);

  const PlayerGeometry full = player_geometry({0, 0, 1920, 1080}, 1.0, {1984, 1144}, std::nullopt);
  EXPECT_EQ(full.box, small.box) << "full screen renders nothing new";
  EXPECT_DOUBLE_EQ(full.pose.x, -32.0);
  EXPECT_DOUBLE_EQ(full.pose.scale_x, 1.0);

  const PlayerGeometry wide = player_geometry({0, 0, 800, 600}, 1.5, {2976, 1716}, std::nullopt);
  EXPECT_NEAR(wide.pose.scale_x, 0.555556, 1e-6);
  EXPECT_NEAR(wide.pose.x, -26.667, 1e-3);
  EXPECT_DOUBLE_EQ(wide.pose.clip_width, 2256);
  EXPECT_DOUBLE_EQ(wide.pose.clip_height, 1716);
}

TEST(PlayerGeometry, ABoxWithinTwoPixelsOfTheRenderedOneIsKept) {
  const PixelSize rendered{1920, 1080};
  // 641 x 360 computes (1920, 1078): kept, the two scales differ a little.
  const PlayerGeometry kept = player_geometry({0, 0, 641, 360}, 1.0, {1984, 1144}, rendered);
  EXPECT_EQ(kept.box, rendered);
  EXPECT_NEAR(kept.pose.scale_x, 0.333854, 1e-6);
  EXPECT_NEAR(kept.pose.scale_y, 0.333333, 1e-6);
  EXPECT_EQ(player_geometry({0, 0, 641, 360}, 1.0, {1984, 1144}, std::nullopt).box, (PixelSize{1920, 1078}));
  // 642 x 360 computes (1920, 1077), three pixels away: a new box.
  const PlayerGeometry changed = player_geometry({0, 0, 642, 360}, 1.0, {1984, 1144}, rendered);
  EXPECT_EQ(changed.box, (PixelSize{1920, 1077}));
  EXPECT_EQ(six(changed.margins.bottom), "0.030594");
  // The same on the width: a tall hole of 719 x 540 computes (1438, 1080),
  // 479 x 360 computes (1437, 1080).
  const PixelSize rendered_tall{1440, 1080};
  EXPECT_EQ(player_geometry({0, 0, 719, 540}, 1.0, {1984, 1144}, std::nullopt).box, (PixelSize{1438, 1080}));
  EXPECT_EQ(player_geometry({0, 0, 719, 540}, 1.0, {1984, 1144}, rendered_tall).box, rendered_tall);
  EXPECT_EQ(player_geometry({0, 0, 479, 360}, 1.0, {1984, 1144}, rendered_tall).box, (PixelSize{1437, 1080}));
}

TEST(PlayerGeometry, ASurfaceKeepsItsSizeWhenTheWindowMovesToAnotherScale) {
  const PlayerGeometry g = player_geometry({0, 0, 640, 360}, 1.5, {1984, 1144}, std::nullopt);
  EXPECT_EQ(g.hole, (PixelRect{0, 0, 960, 540}));
  EXPECT_EQ(g.margin, 48);
  EXPECT_EQ(g.box, (PixelSize{1863, 1048}));
  EXPECT_EQ((std::array{six(g.margins.left), six(g.margins.top), six(g.margins.right), six(g.margins.bottom)}),
            (std::array<std::string, 4>{"0.024194", "0.041958", "0.036794", "0.041958"}));
}

TEST(PlayerGeometry, HolePixelsAndDiagnosticTexts) {
  // Each edge rounded half to even on its own.
  EXPECT_EQ(hole_in_pixels({0, 0}, 1.5, {1, 3, 3, 5}), (PixelRect{2, 4, 4, 8}));
  EXPECT_EQ(hole_in_pixels({10, 20}, 1.0, {0.5, 1.5, 0.4, 2.5}), (PixelRect{10, 22, 1, 2}));
  // 150.297 + 320.281 ends at 470.578: the bottom edge is row 471, not 150 + 320.
  EXPECT_EQ(hole_in_pixels({0, 0}, 1.0, {18, 150.296875, 569.390625, 320.28125}), (PixelRect{18, 150, 569, 321}));
  EXPECT_EQ(rect_text({100, 80, 640, 360}), "(100, 80, 640, 360)");
  EXPECT_EQ(size_text({1920, 1080}), "(1920, 1080)");
  EXPECT_EQ(scale_text(1.0 / 3, 1.0), "(0.3333333333333333, 1.0)");
  EXPECT_EQ(margins_json({0.5, 0.25, 0, 1}).dump(), R"({"left":0.5,"top":0.25,"right":0.0,"bottom":1.0})");
}

TEST(SubtitlePlacement, PositionAboveTheBarAndScaleOfTheBox) {
  const Json box = {{"left", 32.0 / 1984}, {"top", 32.0 / 1144}, {"right", 32.0 / 1984}, {"bottom", 32.0 / 1144}};
  auto dims = [](const char* dw, const char* dh) { return Json{{"w", "1984"}, {"h", "1144"}, {"dw", dw}, {"dh", dh}}; };
  struct Case {
    Json part, margins, dims;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, nullptr, nullptr, "100"},
      {nullptr, nullptr, nullptr, "100"},
      {"x", nullptr, nullptr, "100"},
      {0.25, nullptr, nullptr, "75"},
      {0.7, nullptr, nullptr, "40"},
      // Exact halves go to the even neighbour.
      {0.125, nullptr, nullptr, "88"},
      {0.375, nullptr, nullptr, "62"},
      {0.245, nullptr, nullptr, "76"},
      {0.25, box, dims("1920", "1080"), "75"},
      // Black bands above and below: the bar's top measured on the picture.
      {0.25, box, dims("1920", "804"), "84"},
      {0.1, box, dims("1920", "804"), "100"},
      {0.25, box, dims("1440", "1080"), "75"},
      // A size mpv does not give drops the correction.
      {0.25, box, dims("0", "1080"), "75"},
      {0.25, box, Json{{"w", nullptr}, {"h", "1144"}, {"dw", "1920"}, {"dh", "804"}}, "75"},
  };
  for (const auto& c : cases) EXPECT_EQ(subtitle_position(c.part, c.margins, c.dims), c.expected) << c.part;

  EXPECT_EQ(subtitle_scale("subrip", box), "0.944056");
  EXPECT_EQ(subtitle_scale("HDMV_PGS_SUBTITLE", box), "1.000000");
  EXPECT_EQ(subtitle_scale("dvd_subtitle", box), "1.000000");
  EXPECT_EQ(subtitle_scale("ass", nullptr), "1.000000");
  EXPECT_EQ(subtitle_scale("ass", Json{{"top", 0.5}, {"bottom", 0.48}}), "0.050000");
}

TEST(LargestScreen, EachSideOnItsOwnRoundedHalfToEven) {
  struct Case {
    std::vector<ScreenGeometry> screens;
    std::pair<int, int> expected;
  };
  const std::vector<Case> cases = {
      {{{1920, 1080, 1.0}}, {1920, 1080}},
      {{{1280, 720, 1.5}}, {1920, 1080}},
      {{{1365, 100, 1.5}}, {2048, 150}},
      {{{1367, 100, 1.5}}, {2050, 150}},
      {{{2560, 1440, 1.0}, {1080, 1920, 1.0}}, {2560, 1920}},
      {{{1920, 1080, 2.0}, {2560, 1440, 1.0}}, {3840, 2160}},
      {{}, {1920, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(largest_of(c.screens), c.expected);
}

// A picture of `w` x `h` whose pixel (x, y) holds bytes (x, y, x + y, 255).
std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bytes.insert(bytes.end(), {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y), 255});
  return bytes;
}

TEST(PixelSample, TheZoneStaysInsideThePictureAndKeepsItsSize) {
  auto bytes = gradient(200, 100);
  RawPicture picture{200, 100, 800, "rgba", bytes.data(), bytes.size()};
  struct Case {
    double fx, fy;
    int first_x, first_y;
  };
  // (0.5, 0.5): 99.5 -> 100 and 49.5 -> 50, half to even.
  for (const Case& c : std::vector<Case>{{0, 0, 0, 0}, {1, 1, 195, 95}, {0.5, 0.5, 98, 48}, {-3, 7, 0, 95}}) {
    auto pixels = sample_raw_picture(picture, c.fx, c.fy, 5);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->size(), 25u);
    EXPECT_EQ(pixels->front(), (Rgb{c.first_x, c.first_y, (c.first_x + c.first_y) % 256})) << c.fx << "," << c.fy;
    EXPECT_EQ(pixels->back(), (Rgb{c.first_x + 4, c.first_y + 4, (c.first_x + c.first_y + 8) % 256}));
  }
  auto small = gradient(3, 2);
  auto all = sample_raw_picture({3, 2, 12, "rgb0", small.data(), small.size()}, 0.5, 0.5, 5);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 6u);
  EXPECT_EQ(sample_raw_picture(picture, 0, 0, 0)->size(), 0u);
}

TEST(PixelSample, LayoutsAndRefusals) {
  std::vector<uint8_t> bytes = {10, 20, 30, 255};
  EXPECT_EQ(sample_raw_picture({1, 1, 4, "bgra", bytes.data(), 4}, 0, 0, 5)->front(), (Rgb{30, 20, 10}));
  EXPECT_EQ(sample_raw_picture({1, 1, 4, "bgr0", bytes.data(), 4}, 0, 0, 5)->front(), (Rgb{30, 20, 10}));
  EXPECT_EQ(sample_raw_picture({1, 1, 4, "rgb0", bytes.data(), 4}, 0, 0, 5)->front(), (Rgb{10, 20, 30}));
  EXPECT_FALSE(sample_raw_picture({1, 1, 4, "yuv420p", bytes.data(), 4}, 0, 0, 5));
  EXPECT_FALSE(sample_raw_picture({0, 1, 4, "rgba", bytes.data(), 4}, 0, 0, 5));
  EXPECT_FALSE(sample_raw_picture({1, 1, 4, "rgba", nullptr, 0}, 0, 0, 5));
  // Rows that would lie past the buffer are refused, not read.
  EXPECT_FALSE(sample_raw_picture({1, 2, 4, "rgba", bytes.data(), 4}, 0, 0, 5));
}

TEST(MedianHex, UpperOfTheTwoMiddlesPerChannel) {
  EXPECT_EQ(median_hex({{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}}), "#1E0000");
  EXPECT_EQ(median_hex({{1, 2, 255}}), "#0102FF");
  EXPECT_EQ(median_hex({{0, 9, 1}, {5, 1, 3}, {9, 5, 2}}), "#050502");
  EXPECT_EQ(median_hex({}), std::nullopt);
}

TEST(NumberText, ShortestTextWholeValuesKeepAPoint) {
  EXPECT_EQ(VideoEngine::number_text(12.5), "12.5");
  EXPECT_EQ(VideoEngine::number_text(3.0), "3.0");
  EXPECT_EQ(VideoEngine::number_text(0.1), "0.1");
}

}  // namespace
}  // namespace vesk::player

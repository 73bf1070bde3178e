// The player's arithmetic: blit rectangles, the box on the fixed surface,
// screen sizes, the eyedropper's zone and median, numbers as mpv reads them.
#include <gtest/gtest.h>

#include <vector>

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

TEST(BoxGeometry, TheVideoFillsTheSurfacesTopLeftZoneOfTheBoxSize) {
  BoxGeometry g = box_geometry({10, 20, 480, 270}, {1920, 1080});
  EXPECT_DOUBLE_EQ(g.placement.x, 10);
  EXPECT_DOUBLE_EQ(g.placement.y, 20);
  EXPECT_DOUBLE_EQ(g.placement.clip_width, 480);
  EXPECT_DOUBLE_EQ(g.placement.clip_height, 270);
  EXPECT_DOUBLE_EQ(g.placement.scale_x, 1.0);
  EXPECT_DOUBLE_EQ(g.margin_right, 0.75);
  EXPECT_DOUBLE_EQ(g.margin_bottom, 0.75);

  // A box larger than the surface: the whole surface, scaled up.
  BoxGeometry big = box_geometry({0, 0, 3840, 2160}, {1920, 1080});
  EXPECT_DOUBLE_EQ(big.placement.clip_width, 1920);
  EXPECT_DOUBLE_EQ(big.placement.scale_y, 2.0);
  EXPECT_DOUBLE_EQ(big.margin_right, 0.0);
}

TEST(PageRect, ReadsTheHoleOrNothing) {
  EXPECT_FALSE(page_rect(Json()));
  EXPECT_FALSE(page_rect(Json::object()));
  auto r = page_rect(Json{{"x", 5}, {"width", 100.5}});
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->x, 5);
  EXPECT_DOUBLE_EQ(r->y, 0);
  EXPECT_DOUBLE_EQ(r->width, 100.5);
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

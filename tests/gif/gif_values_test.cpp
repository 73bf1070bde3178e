/*
 * Feeds raw JSON values (text, numbers, null, arrays) to the readers of a GIF's speed, direction
 * and crop zone, and compares the results with expected ones. Unusable input must give a default,
 * not an error: speed 1, forward, no crop. The last test checks the sums for output length and
 * reverse memory on plain numbers.
 */
#include "app/gif/gif_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::gif {

TEST(GifValues, SpeedIsClampedAndBadValuesGiveNormalSpeed) {
  struct Case {
    Json raw;
    double want;
  };
  // Positive speeds are held to 0.25..4, so 1e-9 gives 0.25, but zero and negatives are bad values
  // and give 1.
  const Case cases[] = {
      {2, 2.0},     {"2", 2.0},   {0.1, 0.25},    {10, 4.0},      {1e-9, 0.25},
      {0, 1.0},     {-1, 1.0},    {nullptr, 1.0}, {"", 1.0},      {"abc", 1.0},
      {"1,5", 1.0}, {"inf", 1.0}, {"nan", 1.0},   {" 1.5 ", 1.5}, {Json::array({2}), 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(gif_speed_value(c.raw), c.want) << c.raw.dump();
}

TEST(GifValues, DirectionIsOneOfThreeExactly) {
  EXPECT_EQ(gif_direction_value("reverse"), "reverse");
  EXPECT_EQ(gif_direction_value("boomerang"), "boomerang");
  for (const Json& bad : {Json("Reverse"), Json("reverse "), Json(nullptr), Json(3)})
    EXPECT_EQ(gif_direction_value(bad), "forward") << bad.dump();
}

TEST(GifValues, CropZones) {
  struct Case {
    Json raw;
    std::optional<CropZone> want;
  };
  // A zone may pass the far edge by a small tolerance and is cut back: 0.5 + 0.50005 gives width
  // 0.5, while 0.5 + 0.6 is refused.
  const Case cases[] = {
      {"0.1:0.2:0.5:0.5", CropZone{0.1, 0.2, 0.5, 0.5}},
      {"0:0:1:1", std::nullopt},
      {"0:0:0.99995:0.99995", std::nullopt},
      {"0:0:1:0.5", CropZone{0, 0, 1, 0.5}},
      {"0.5:0:0.50005:1", CropZone{0.5, 0, 0.5, 1}},
      {"0.5:0:0.6:1", std::nullopt},
      {"0.1:0.1:0.5", std::nullopt},
      {"0.1:0.1:0.5:0.5:0.5", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {"-0.1:0:0.5:0.5", std::nullopt},
      {"0:0:0:0.5", std::nullopt},
      {"1:0:0.0001:0.5", std::nullopt},  // starts on the right edge: nothing left
      {"a:0:0.5:0.5", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<CropZone> got = gif_crop_value(c.raw);
    // Stops here on a mismatch, as the lines below read both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.raw.dump();
    if (got) {
      EXPECT_NEAR(got->x, c.want->x, 1e-12);
      EXPECT_NEAR(got->y, c.want->y, 1e-12);
      EXPECT_NEAR(got->width, c.want->width, 1e-12) << c.raw.dump();
      EXPECT_NEAR(got->height, c.want->height, 1e-12);
    }
  }
}

TEST(GifValues, OutputDurationAndReverseMemory) {
  EXPECT_DOUBLE_EQ(gif_output_duration(10, 2, "forward"), 5);
  // 10 s at half speed last 20 s, and boomerang doubles that to 40.
  EXPECT_DOUBLE_EQ(gif_output_duration(10, 0.5, "boomerang"), 40);
  EXPECT_DOUBLE_EQ(gif_output_duration(10, 1, "reverse"), 10);
  // 10 * 15 = 150 frames, at 4.5 bytes a pixel.
  EXPECT_NEAR(gif_reverse_memory_bytes(10, 1, 15, 480, 16.0 / 9.0), 150 * 480 * (480 * 16.0 / 9.0) * 4.5, 1);
  EXPECT_NEAR(gif_reverse_memory_bytes(0, 1, 15, 100, 1), 100 * 100 * 4.5, 1e-6);  // one frame at least
}

}  // namespace vesk::gif

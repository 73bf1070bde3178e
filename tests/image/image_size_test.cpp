// The requested edge, the output size estimate and the progress share.
#include "app/image/image_size.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Checks three calculations against tables of expected results: the longest edge a request may ask
// for, the size a picture will have after its edits, and a step's place in the overall progress.
// An edge is accepted from 16 to 16384, as whole-number text with or without spaces around it or
// as a JSON integer; 1024.0 is refused for being a float. Anything else means no limit is set.
TEST(ImageSize, RequestedEdge) {
  const std::pair<Json, std::optional<int>> cases[] = {
      {" 2048 ", 2048},           {"16", 16},
      {"15", std::nullopt},       {"16384", 16384},
      {"16385", std::nullopt},    {"20000", std::nullopt},
      {"-100", std::nullopt},     {"12.5", std::nullopt},
      {"Original", std::nullopt}, {"", std::nullopt},
      {nullptr, std::nullopt},    {1024, 1024},
      {1024.0, std::nullopt},
  };
  for (const auto& [value, edge] : cases) EXPECT_EQ(image_max_edge(value), edge) << value.dump();
}

// The steps run in order: turn, crop, limit, each rounding down. 4000x3000 turned is 3000x4000,
// cropped to 16:9 it is 3000x1687, and limited to 1280 it is 1280x719. A limit never enlarges, an
// unlisted ratio such as 2:1 crops nothing, and a very thin picture keeps at least one pixel.
TEST(ImageSize, OutputSizeFollowsRotationCropAndLimit) {
  struct Case {
    Json params;
    long long w, h;
    ImageSize out;
  };
  // clang-format off
  const Case cases[] = {
      {{}, 1920, 1080, {1920, 1080}}, {{{"rotate", "cw90"}}, 1920, 1080, {1080, 1920}},
      {{{"rotate", "180"}}, 1920, 1080, {1920, 1080}}, {{{"crop_ratio", "1:1"}}, 1920, 1080, {1080, 1080}},
      {{{"crop_ratio", "4:3"}}, 1920, 1080, {1440, 1080}}, {{{"crop_ratio", "3:2"}}, 1920, 1080, {1620, 1080}},
      {{{"crop_ratio", "16:9"}}, 1920, 1080, {1920, 1080}}, {{{"crop_ratio", "4:5"}}, 1920, 1080, {864, 1080}},
      {{{"crop_ratio", "3:4"}}, 1920, 1080, {810, 1080}}, {{{"crop_ratio", "2:3"}}, 1920, 1080, {720, 1080}},
      {{{"crop_ratio", "9:16"}}, 1920, 1080, {607, 1080}}, {{{"max_edge", "1000"}}, 1920, 1080, {1000, 562}},
      {{{"max_edge", "1080"}}, 1920, 1080, {1080, 607}}, {{{"crop_ratio", "16:9"}}, 1000, 1000, {1000, 562}},
      {{{"max_edge", "1000"}}, 800, 600, {800, 600}}, {{{"max_edge", "16"}}, 4000, 10, {16, 1}},
      {{}, 0, 0, {0, 0}}, {{{"crop_ratio", "1:1"}}, 0, 0, {1, 1}},
      {{{"rotate", "cw90"}, {"crop_ratio", "16:9"}, {"max_edge", "1280"}}, 4000, 3000, {1280, 719}},
      {{{"max_edge", "100"}}, 161, 161, {99, 99}}, {{{"crop_ratio", "2:1"}}, 1920, 1080, {1920, 1080}},
      {{{"crop_ratio", " 1:1"}}, 1920, 1080, {1920, 1080}},
      {{{"max_edge", "16384"}}, 20000, 15000, {16384, 12288}},
      {{{"rotate", "ccw90"}}, 1920, 1080, {1080, 1920}},
  };
  // clang-format on
  for (const Case& c : cases) {
    ImageSize out = image_output_size(c.params, c.w, c.h);
    EXPECT_EQ(out, c.out) << c.params.dump() << " " << c.w << "x" << c.h << " -> " << out.width << "x" << out.height;
  }
}

TEST(ImageSize, ProgressShare) {
  EXPECT_DOUBLE_EQ(outer_scale({50, 100}, 0), 50.0);
  // 50 + (100 - 50) * 50 / 100 = 75.
  EXPECT_DOUBLE_EQ(outer_scale({50, 100}, 50), 75.0);
  EXPECT_DOUBLE_EQ(outer_scale({50, 100}, 100), 100.0);
  EXPECT_DOUBLE_EQ(outer_scale({0, 100}, 150), 150.0);  // not clamped
}

}  // namespace
}  // namespace vesk

// The closed forms of the size search: the size model, the lossy model, the
// placement of parallel turns, the trial slots, the optimisation ladder and
// the tier reduction.
#include "app/gif/gif_size_model.h"

#include <gtest/gtest.h>

#include "app/gif/gif_lossy_search.h"
#include "app/gif/gif_tiers.h"
#include "app/gif/gif_trials.h"

namespace vesk::gif {
namespace {

// Compares pure calculations with results worked out by hand, so no GIF is rendered and no tool is
// started. The size tests share one reference clip and mostly check ratios to it, which isolates
// one factor at a time. The lossy and placement tests pin exact integers, so a change to a curve
// or to its rounding shows up here. The tier tests go through a fixture whose model holds the clip
// and the tier asked for, and they combine the size estimate with the walk down the ladders.
constexpr unsigned long long kMiB = 1024ull * 1024;

// The reference is 10 s at 15 fps, hence the 150 frames in the expected sizes. The defaults of 256
// colours and no lossy, with this dither and -O2, are the point where the correction factors equal
// 1.
GifSizeModelInput clip(double height, double colors = 256, double lossy = 0) {
  GifSizeModelInput in;
  in.duration_sec = 10;
  in.fps = 15;
  in.height = height;
  in.colors = colors;
  in.lossy = lossy;
  in.dither = "dither=sierra2_4a";
  in.optimize = "-O2";
  in.src_width = 1920;
  in.src_height = 1080;
  return in;
}

TEST(GifSizeModel, GeometryColoursDitherAndLossy) {
  // The width follows the source ratio and is rounded to a whole pixel: 480 * 1920 / 1080 = 853.33
  // gives 853.
  EXPECT_NEAR(estimate_gif_size_mb(clip(480)), 853.0 * 480 * 0.35682 * 150 / 1048576, 1e-9);
  EXPECT_NEAR(estimate_gif_size_mb(clip(480)), 20.90, 0.01);
  // Without a source width the estimate falls back to a result equal to that of a 16:9 source.
  GifSizeModelInput no_source = clip(480);
  no_source.src_width.reset();
  EXPECT_DOUBLE_EQ(estimate_gif_size_mb(no_source), estimate_gif_size_mb(clip(480)));
  EXPECT_NEAR(estimate_gif_size_mb(clip(720)) / estimate_gif_size_mb(clip(480)), 1280.0 * 720 / (853.0 * 480), 1e-9);
  // The factor is the bits per colour index over eight: 128 colours need 7 bits, 7 / 8 = 0.875.
  for (auto [colors, factor] : {std::pair{256.0, 1.0}, {128.0, 0.875}, {64.0, 0.75}, {32.0, 0.625}, {2.0, 0.125}})
    EXPECT_NEAR(estimate_gif_size_mb(clip(480, colors)) / estimate_gif_size_mb(clip(480)), factor, 1e-12) << colors;
  // An empty dither counts as none, while an unlisted one such as heckbert keeps the reference
  // factor instead of failing.
  for (auto [dither, factor] : {std::pair{"floyd_sierra", 0.886},
                                {"dither=none", 0.562},
                                {"", 0.562},
                                {"dither=bayer:bayer_scale=2", 0.627},
                                {"dither=heckbert", 1.0}}) {
    GifSizeModelInput in = clip(480);
    in.dither = dither;
    EXPECT_NEAR(estimate_gif_size_mb(in) / estimate_gif_size_mb(clip(480)), factor, 1e-12) << dither;
  }
  GifSizeModelInput o1 = clip(480);
  o1.optimize = "-O1";
  EXPECT_NEAR(estimate_gif_size_mb(o1) / estimate_gif_size_mb(clip(480)), 1.054, 1e-12);
  // The lossy factors are written to three decimals, hence the wider tolerance. A negative level
  // counts as no lossy.
  for (auto [lossy, factor] : {std::pair{20.0, 0.587}, {80.0, 0.355}, {200.0, 0.273}, {-5.0, 1.0}})
    EXPECT_NEAR(estimate_gif_size_mb(clip(480, 256, lossy)) / estimate_gif_size_mb(clip(480)), factor, 0.001);
  GifSizeModelInput none = clip(480);
  none.duration_sec = 0;
  EXPECT_EQ(estimate_gif_size_mb(none), 0);
}

TEST(GifLossyModel, InterpolationStaysInsideTheBracket) {
  struct Case {
    int lo;
    double size_lo;
    int hi;
    double size_hi;
    double target;
    int want;
  };
  // The first two results fit a straight line between log(size) and log(lossy + 3). For 0 to 200,
  // ln(10/5) / ln(10/2) = 0.431, and 3 * (203/3)^0.431 - 3 = 15.4, so 15. Equal sizes or a zero
  // size give no usable slope and yield the midpoint. A target outside the measured sizes stays
  // one level inside the bracket, 41 or 79, so the next trial still narrows it.
  for (const Case& c : {Case{0, 10, 200, 2, 5, 15}, Case{40, 6, 80, 4, 5, 55}, Case{40, 5, 60, 5, 4, 50},
                        Case{40, 6, 80, 4, 0, 79}, Case{40, 6, 80, 4, 7, 41}, Case{10, 0, 20, 1, 1, 15}})
    EXPECT_EQ(interpolated_lossy_guess(c.lo, c.size_lo, c.hi, c.size_hi, c.target), c.want) << c.lo << " " << c.target;
}

TEST(GifLossyModel, ExtrapolationOrNothing) {
  // The same curve carried past the second point: ln(10/5) / ln(10/6) = 1.357, and 3 *
  // (43/3)^1.357 - 3 = 108.2.
  EXPECT_EQ(extrapolated_lossy(0, 10, 40, 6, 5), 108);
  // The result is not capped at 200, so a caller must expect levels above it.
  EXPECT_EQ(extrapolated_lossy(0, 10, 10, 8, 5), 282);
  EXPECT_EQ(extrapolated_lossy(0, 10, 10, 9.9995, 5), std::nullopt);
  EXPECT_EQ(extrapolated_lossy(0, 10, 10, 8, 0), std::nullopt);
  // Two measures at one level, or a size that rises with lossy as in the next case, define no
  // descent to follow.
  EXPECT_EQ(extrapolated_lossy(10, 10, 10, 8, 5), std::nullopt);
  EXPECT_EQ(extrapolated_lossy(0, 8, 10, 10, 5), std::nullopt);
  // A fall of 0.05 % aimed at half the size: far past any level, no error.
  EXPECT_EQ(extrapolated_lossy(0, 10, 10, 9.995, 5), std::nullopt);
}

TEST(GifParallelPlacement, FirstTurnsAndBrackets) {
  using V = std::vector<int>;
  // A guess is surrounded by levels spaced evenly in log(lossy + 3), and 200 closes the list to
  // show whether the tier can fit at all. With three slots the guess itself gives way to the two
  // ends of its spread, 21 and 74.
  EXPECT_EQ(first_turn_levels(0, 6, 40.0), (V{21, 29, 40, 55, 74, 200}));
  EXPECT_EQ(first_turn_levels(0, 3, 40.0), (V{21, 74, 200}));
  // With no guess, or a guess of zero, the levels run from just above the floor to 200 in equal
  // ratios of lossy + 3: 4 to 203 in five steps is about 2.19 each, giving 1, 6, 16, 39, 90, 200.
  EXPECT_EQ(first_turn_levels(0, 6, std::nullopt), (V{1, 6, 16, 39, 90, 200}));
  EXPECT_EQ(first_turn_levels(0, 6, 0.0), (V{1, 6, 16, 39, 90, 200}));
  EXPECT_EQ(first_turn_levels(20, 6, std::nullopt), (V{21, 34, 53, 83, 129, 200}));
  EXPECT_EQ(first_turn_levels(0, 6, 5.0), (V{1, 3, 5, 8, 11, 200}));
  EXPECT_EQ(first_turn_levels(0, 6, 2.0), (V{0, 1, 2, 4, 6, 200}));
  // The list is not sorted: the interpolated guess, 59 here, comes first, then five levels that
  // divide the open bracket evenly on the log scale, without its ends 40 and 74.
  V later = bracket_turn_levels(40, 6, 74, 4.5, 5, 6);
  EXPECT_EQ(later[0], interpolated_lossy_guess(40, 6, 74, 4.5, 5));
  EXPECT_EQ(V(later.begin() + 1, later.end()), (V{44, 49, 55, 60, 67}));
}

TEST(GifTrialSlots, ProcessorsCappedByMemory) {
  EXPECT_EQ(parallel_slots(50 * kMiB, 4096 * kMiB, 8), 7);
  EXPECT_EQ(parallel_slots(50 * kMiB, 16384 * kMiB, 8), 8);
  EXPECT_EQ(parallel_slots(50 * kMiB, 300 * kMiB, 8), 1);
  // An unknown size, unknown memory or a processor count of zero falls back to one slot, never to
  // zero, so the search can still advance serially.
  EXPECT_EQ(parallel_slots(std::nullopt, 16384 * kMiB, 8), 1);
  EXPECT_EQ(parallel_slots(50 * kMiB, std::nullopt, 8), 1);
  EXPECT_EQ(parallel_slots(50 * kMiB, 16384 * kMiB, 0), 1);
}

TEST(GifOptimizeLadder, RequestedAndCheaperLevels) {
  using V = std::vector<std::string>;
  EXPECT_EQ(cheaper_levels("-O1"), V{});
  EXPECT_EQ(cheaper_levels("-O2"), V{"-O1"});
  EXPECT_EQ(cheaper_levels("-O3"), (V{"-O1", "-O2"}));
  // An empty or unknown level is read as -O2, which is why -O1 is the one cheaper level here.
  EXPECT_EQ(cheaper_levels(""), V{"-O1"});
  EXPECT_EQ(requested_level("-O9"), "-O2");
}

class GifTierReduction : public ::testing::Test {
 protected:
  GifTierReduction() {
    model.duration = 10;
    model.dither = "dither=sierra2_4a";
    model.optimize = "-O2";
    model.src_width = 1920;
    model.src_height = 1080;
    // The tier asked for, which caps the reduction; tests replace it to lower that cap.
    model.original = GifTier{30, 720, 256, 0};
  }
  GifTier reduce(GifTier cur, double ceiling, std::optional<double> motion = {}, bool colors = true) {
    return compute_reduced_tier(model, cur, ceiling, motion, colors);
  }
  // Leaves out the tier's fourth value, so these comparisons say nothing about it.
  static std::tuple<int, int, int> t(const GifTier& g) { return {g.fps, g.height, g.colors}; }
  GifTierModel model;
};

TEST_F(GifTierReduction, OrderFollowsTheMotion) {
  using T = std::tuple<int, int, int>;
  // 720p weighs 3.136 MB per frame rate unit over 10 s; 480p 41.8 MB at 30 fps.
  EXPECT_EQ(t(reduce({30, 720, 256}, 50, 1.5)), (T{15, 720, 256}));
  // Motion decides which axis gives way first: at 1.5 the frame rate drops, and 15 * 3.136 = 47.0
  // MB fits under 50. At 2.0, or with no measure, the height drops and the frame rate stays.
  EXPECT_EQ(t(reduce({30, 720, 256}, 50, 2.0)), (T{30, 480, 256}));
  EXPECT_EQ(t(reduce({30, 720, 256}, 50)), (T{30, 480, 256}));
  // Fits as it is: unchanged when on the ladder.
  EXPECT_EQ(t(reduce({15, 480, 256}, 1000)), (T{15, 480, 256}));
  // Off the ladder: the first axis moves a rung even though it fitted.
  EXPECT_EQ(t(reduce({25, 500, 256}, 1000)), (T{25, 480, 256}));
  // Low motion puts the frame rate first, so 25 snaps to 24 while the height of 500 stays off the
  // ladder.
  EXPECT_EQ(t(reduce({25, 500, 256}, 1000, 1.0)), (T{24, 500, 256}));
  // Below the ladder: no candidates, kept.
  EXPECT_EQ(t(reduce({6, 200, 256}, 1e-9, std::nullopt, false)), (T{6, 200, 256}));
  // Nothing fits: everything at its lowest; colours only when allowed.
  EXPECT_EQ(t(reduce({30, 720, 256}, 1e-9)), (T{8, 240, 32}));
  EXPECT_EQ(t(reduce({30, 720, 256}, 1e-9, std::nullopt, false)), (T{8, 240, 256}));
}

TEST_F(GifTierReduction, NeverAboveTheTierAsked) {
  // The fixture is built afresh for each test, so changing the model here does not leak into the
  // others.
  model.original = GifTier{15, 480, 128, 0};
  GifTier r = reduce({30, 720, 256}, 1000);
  EXPECT_EQ(t(r), std::make_tuple(30, 480, 256));  // the first axis walked is capped by the request
  GifTier colours = reduce({15, 480, 256}, 1e-9);
  EXPECT_EQ(colours.colors, 32);
  EXPECT_LE(colours.height, 480);
  // A zero duration makes the estimate 0, which fits even this tiny ceiling: the height is still
  // capped from 720 to 480, and nothing else moves.
  model.duration = 0;
  EXPECT_EQ(t(reduce({30, 720, 256}, 1e-9)), std::make_tuple(30, 480, 256));
}

}  // namespace
}  // namespace vesk::gif

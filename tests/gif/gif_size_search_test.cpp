// The abort check of a base render: when a partial file is out of reach and
// what its record then says.
#include "app/gif/gif_size_search.h"

#include <gtest/gtest.h>

namespace vesk::gif {
namespace {

TEST(RenderOutOfReach, OnlyAFileStrictlyAboveTheLimitStopsTheRender) {
  struct Case {
    double processed;
    std::optional<double> partial_mb;
    double above_mb;
    double duration;
    bool stops;
  };
  const Case cases[] = {
      {5, 10.0, 10, 10, false},                                         // exactly at the limit: goes on
      {5, 10.01, 10, 10, true},                                         // just above: stops
      {0.29, 1000.0, 10, 10, false},                                    // too little rendered to judge
      {0.3, 1000.0, 10, 10, true},   {5, std::nullopt, 10, 10, false},  // the size could not be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.processed << " s, " << c.partial_mb.value_or(-1) << " MB");
    EXPECT_EQ(render_out_of_reach(c.processed, c.partial_mb, c.above_mb, c.duration).has_value(), c.stops);
  }
}

TEST(RenderOutOfReach, TheRecordProjectsTheWholeFile) {
  std::optional<RenderAbort> r = render_out_of_reach(2.5, 30.0, 10, 10);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->partial_mb, 30);
  EXPECT_DOUBLE_EQ(r->fraction, 0.25);
  EXPECT_DOUBLE_EQ(r->est_mb, 120);
  EXPECT_EQ(r->palette_s, 0);  // the render adds its timings
  EXPECT_EQ(r->gif_s, 0);
  // A reported time past the end: the fraction is capped, the projection is not.
  r = render_out_of_reach(12, 30.0, 10, 10);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->fraction, 1.0);
  EXPECT_DOUBLE_EQ(r->est_mb, 25);
  // 10.01 MB against 10 at 4 s of 8.
  r = render_out_of_reach(4, 10.01, 10, 8);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->partial_mb, 10.01);
  EXPECT_DOUBLE_EQ(r->fraction, 0.5);
  EXPECT_DOUBLE_EQ(r->est_mb, 10.01 * 8 / 4);
}

}  // namespace
}  // namespace vesk::gif

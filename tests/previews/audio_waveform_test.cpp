// The waveform's slices, peaks and rounding on samples made here.
#include "app/previews/audio_waveform.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(WaveformPeaks, SlicesPeaksAndRounding) {
  struct Case {
    const char* what;
    std::vector<int16_t> samples;
    Json peaks;
  };
  const Case cases[] = {
      {"no samples", {}, Json::array()},
      {"silence: the reference is 1", {0, 0, 0}, Json::array({0.0, 0.0, 0.0})},
      {"the least sample alone counts as 32768", {-32768, 16384, 0}, Json::array({1.0, 0.5, 0.0})},
      {"each slice's own peak, either sign", {-100, 50, 25}, Json::array({1.0, 0.5, 0.25})},
      {"ties go to the even last decimal", {16, 1, 3}, Json::array({1.0, 0.062, 0.188})},
      {"a third rounds to three decimals", {3, 1, 2}, Json::array({1.0, 0.333, 0.667})},
  };
  for (const auto& c : cases) EXPECT_EQ(waveform_peaks(c.samples), c.peaks) << c.what;
}

TEST(WaveformPeaks, AtMostAThousandSlicesCoveringEverySample) {
  std::vector<int16_t> five_hundred(500, 7);
  EXPECT_EQ(waveform_peaks(five_hundred).size(), 500u) << "one sample a slice";

  // 1001 samples: the last slice holds the last two, so a peak there shows only in it.
  std::vector<int16_t> samples(1001, 10);
  samples[1000] = 20;
  Json peaks = waveform_peaks(samples);
  ASSERT_EQ(peaks.size(), 1000u);
  EXPECT_EQ(peaks[999], 1.0);
  EXPECT_EQ(peaks[998], 0.5);
  samples[1000] = 10;
  samples[999] = 20;
  EXPECT_EQ(waveform_peaks(samples)[999], 1.0) << "the second-to-last sample is in the last slice too";
}

}  // namespace
}  // namespace vesk

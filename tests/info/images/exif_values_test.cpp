/*
 * Tables of raw EXIF text against the numbers and labels made from it. Lists, rationals and
 * decimals are parsed first; the exposure, density and flash labels are then checked on their own.
 * Input that has no sensible reading gives an empty optional, not a made-up label.
 */
#include "app/info/images/exif_values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk {
namespace {

using Numbers = std::vector<std::optional<double>>;

TEST(ExifNumbers, ReadsRationalsDecimalsAndKeepsFailedPieces) {
  struct Case {
    const char* value;
    Numbers numbers;
  };
  // Empty pieces are dropped, but a piece that fails to parse keeps its place as an empty
  // optional, so later numbers do not shift: "a, 1:0, 5" still has 5 in third place. The colon is
  // the one division sign taken; "1/250" fails.
  const Case cases[] = {
      {"48:1 , 51:1 , 2440:100", {48, 51, 24.4}},
      {"0.004", {0.004}},
      {"", {}},
      {" , ,, ", {}},
      {"1:2,,3", {0.5, 3}},
      {"a, 1:0, 5", {std::nullopt, std::nullopt, 5}},
      {"48 : 1", {48}},
      {":5, 5:, 1:2:3, 1/250", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"-3:2", {-1.5}},
      {"48:1 51:1", {std::nullopt}},
      {"1:-0", {std::nullopt}},
      {"5., .5, +2e1, 1e, e1, .", {5, 0.5, 20, std::nullopt, std::nullopt, std::nullopt}},
      {"      1:250    ", {1.0 / 250}},  // ffprobe pads rationals
      {"\u00A012\u3000", {12}},          // Unicode blanks around a number
      {"inf, nan, 1_000", {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_info_exif_numbers(c.value), c.numbers) << c.value;
    // The single-number reader takes the first piece even if it failed; it does not look on for a
    // later good one.
    EXPECT_EQ(media_info_exif_number(c.value), c.numbers.empty() ? std::nullopt : c.numbers[0]) << c.value;
  }
}

TEST(ExifNumbers, HugeExponentsReadAsInfinityOrZero) {
  // Out of range is not a parse failure here, so callers must deal with infinity themselves; the
  // exposure label refuses it.
  EXPECT_TRUE(std::isinf(*media_info_exif_number("1e999")));
  EXPECT_EQ(media_info_exif_number("1e-999"), 0.0);
}

TEST(ExposureTime, LabelsShortAndLongExposures) {
  // Below one second the label is 1 over the rounded reciprocal: 0.8 gives 1.25, so "1/1 s", and
  // 2:5 gives 2.5, which rounds to the even 2. From one second up it has six significant digits.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"1:250", "1/250 s"},     {"1:3", "1/3 s"},       {"2:5", "1/2 s"},      {"0.6", "1/2 s"},
      {"0.8", "1/1 s"},         {"1:1", "1 s"},         {"15:10", "1.5 s"},    {"4:3", "1.33333 s"},
      {"30:1", "30 s"},         {"1000000", "1e+06 s"}, {"0:1", std::nullopt}, {"-1:250", std::nullopt},
      {"1:0", std::nullopt},    {"abc", std::nullopt},  {"", std::nullopt},    {"1e999", std::nullopt},
      {"1e-320", std::nullopt},  // the reciprocal overflows
  };
  for (const auto& [value, label] : cases) EXPECT_EQ(media_info_exposure_time(value), label) << value;
  // Two characters for "1/", 300 digits, two for " s". It is 300 and not 301 because the computed
  // reciprocal lies just under 1e300.
  EXPECT_EQ(media_info_exposure_time("1e-300")->size(), 2 + 300 + 2u);  // every digit of the rounded double
}

TEST(ShortNumber, FixedDecimalsWithoutTrailingZeros) {
  // Exact ties go to the even digit (0.25 gives 0.2), and 35.05 is stored slightly below its
  // written value. Zeros are stripped only behind the decimal point, so 100 stays whole.
  const std::tuple<double, int, const char*> cases[] = {
      {35.5, 1, "35.5"},        {35.04, 1, "35"}, {35.05, 1, "35"}, {0.25, 1, "0.2"},
      {2.25, 1, "2.2"},         {100, 1, "100"},  {0, 1, "0"},      {-0.04, 1, "-0"},
      {0.3333333, 4, "0.3333"}, {0.5, 4, "0.5"},  {12, 4, "12"},    {1.25, 0, "1.2"},  // digits below 1 count as 1
  };
  for (const auto& [value, digits, text] : cases) EXPECT_EQ(media_info_short_number(value, digits), text) << value;
  EXPECT_EQ(media_info_short_number(12.34), "12.3");
}

TEST(DpiLabel, EqualOrPairedDensities) {
  EXPECT_EQ(media_info_dpi_label(DpiPair{72, 72}), "72 dpi");
  EXPECT_EQ(media_info_dpi_label(DpiPair{300, 600}), "300 \u00D7 600 dpi");
  // A zero on either axis makes the pair meaningless, so no label is given.
  EXPECT_EQ(media_info_dpi_label(DpiPair{0, 72}), std::nullopt);
  EXPECT_EQ(media_info_dpi_label(DpiPair{72, 0}), std::nullopt);
  EXPECT_EQ(media_info_dpi_label(std::nullopt), std::nullopt);
}

TEST(FlashLabel, ModeAndFiring) {
  // clang-format off
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0", "Did not fire"},        {"1", "Fired"},          {"9", "On, fired"},
      {"16", "Off, did not fire"},  {" 16 ", "Off, did not fire"},
      {"24", "Auto, did not fire"}, {"25", "Auto, fired"},   {"32", "Did not fire"},
      {"65", "Fired"},              {"89", "Auto, fired"},   {"-1", "Auto, fired"},
      {"0x10", std::nullopt},       {"16.0", std::nullopt},  {"abc", std::nullopt},
      {"", std::nullopt},           {"99999999999999999999", std::nullopt},
  };
  // clang-format on
  for (const auto& [value, label] : cases) EXPECT_EQ(media_info_flash_label(value), label) << value;
}

}  // namespace
}  // namespace vesk

/*
 * Tables of texts for the two number parsers, one for doubles and one for signed 64-bit integers,
 * where nullopt means the text was refused.
 */
#include "app/core/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vesk {
namespace {

TEST(NumberText, SignsPointsAndExponents) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Blanks around the number are dropped, the Unicode ones included, but not inside it. Digits may
  // be missing on one side of the point, not on both, and an exponent needs digits.
  const Case cases[] = {
      {"1.5", 1.5},
      {" -0.25e2 ", -25.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"+3E-1", 0.3},
      {"7", 7.0},
      {"1e3", 1000.0},
      {"\u00a012\u2003", 12.0},
      {".", std::nullopt},
      {"", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number_text(c.text), c.value) << c.text;
}

TEST(WholeNumberText, SignsBlanksAndLimits) {
  EXPECT_EQ(parse_whole_number_text(" +7 "), 7);
  EXPECT_EQ(parse_whole_number_text("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_whole_number_text("9223372036854775807"), INT64_MAX);
  // One past the largest value is refused, not clamped or wrapped.
  EXPECT_EQ(parse_whole_number_text("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_whole_number_text("-"), std::nullopt);
  EXPECT_EQ(parse_whole_number_text("1 2"), std::nullopt);
}

}  // namespace
}  // namespace vesk

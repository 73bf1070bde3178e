#include "app/core/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vesk {
namespace {

TEST(WholeNumberText, SignsBlanksAndLimits) {
  EXPECT_EQ(parse_whole_number_text(" +7 "), 7);
  EXPECT_EQ(parse_whole_number_text("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_whole_number_text("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_whole_number_text("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_whole_number_text("-"), std::nullopt);
  EXPECT_EQ(parse_whole_number_text("1 2"), std::nullopt);
}

}  // namespace
}  // namespace vesk

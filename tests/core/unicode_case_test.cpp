#include <gtest/gtest.h>

#include "app/core/unicode_text.h"

namespace vesk {
namespace {

TEST(UnicodeCase, CollapseSpaceRuns) {
  EXPECT_EQ(collapse_unicode_space("a \t\u00A0b  c"), "a b c");
  EXPECT_EQ(collapse_unicode_space(std::string("\0 \0", 3)), std::string("\0 \0", 3));  // NUL is no space
  EXPECT_EQ(collapse_unicode_space("\u3000x\u2028\u2029"), " x ");
}

TEST(UnicodeCase, CaseMappingBeyondAscii) {
  EXPECT_EQ(to_lower_unicode("NIKON \u00C9CRAN \u0391\u0392"), "nikon \u00E9cran \u03B1\u03B2");
  EXPECT_EQ(to_upper_unicode("caf\u00E9 \u0434"), "CAF\u00C9 \u0414");
  EXPECT_EQ(to_lower_unicode("bad \xFF byte"), "bad \xFF byte");
  EXPECT_TRUE(is_upper_unicode(0xC9));
  EXPECT_TRUE(is_lower_unicode(0xE9));
  EXPECT_FALSE(is_upper_unicode('1'));
  EXPECT_EQ(first_code_point("\u00E9t\u00E9"), "\u00E9");
  EXPECT_EQ(first_code_point(""), "");
}

TEST(UnicodeCase, FullLowerCaseMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"TIKTOK", "tiktok"},
      {"TI\u212ATOK", "tiktok"},                       // Kelvin sign
      {"\u0130STANBUL", "i\u0307stanbul"},             // one code point lowers to two
      {"\u039F\u03A3 \u03A3", "\u03BF\u03C2 \u03C3"},  // final sigma at a word's end only
      {"\u00C9CRAN \u0391", "\u00E9cran \u03B1"},
      {"bad \xFF byte \xE2\x82 X", "bad \xFF byte \xE2\x82 x"},
      {"", ""},
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(to_lower_full_unicode(text), lower) << text;
  // A text that grows by half.
  std::string capitals, lowered;
  for (int i = 0; i < 40; ++i) capitals += "\u0130", lowered += "i\u0307";
  EXPECT_EQ(to_lower_full_unicode(capitals), lowered);
}

TEST(UnicodeCase, DecodingWithReplacement) {
  // clang-format off
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\u00E9"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82", "\uFFFD"},                      // a cut sequence is one replacement
      {"\xE2\x82" "A", "\uFFFD" "A"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // a surrogate: three ill-formed bytes
      {"\xC0\xAF", "\uFFFD\uFFFD"},                // an overlong form
      {"\xF0\x9F\x8E\xA8", "\U0001F3A8"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  // clang-format on
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8_with_replacement(bytes), text);
  EXPECT_EQ(latin1_to_utf8("caf\xE9\xFF"), "caf\u00E9\u00FF");
}

}  // namespace
}  // namespace vesk

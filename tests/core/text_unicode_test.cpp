/*
 * Checks the text helpers on UTF-8 literals: white space, case mapping, the first code point and
 * decoding. No state is shared; each expectation compares a whole result. Ill-formed bytes pass
 * unchanged through trimming and lower-casing, while utf8_with_replacement turns them into U+FFFD.
 */
#include "app/core/text_unicode.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(TextUnicode, TrimAndCollapseEveryUnicodeSpace) {
  EXPECT_EQ(trim_unicode("\t\u00A0 caf\u00E9 \u3000\u2028"), "caf\u00E9");
  // The length 3 is needed: built from the bare literal, the string would end at the first NUL and
  // both sides would be empty.
  EXPECT_EQ(trim_unicode(std::string("\0x\0", 3)), std::string("\0x\0", 3));  // NUL is not a space
  EXPECT_EQ(trim_unicode("\x1C\x1F\x85"), "\x85");  // a stray byte is kept, U+001C..U+001F go
  EXPECT_EQ(trim_unicode("\u0085a\u200B"), "a\u200B");  // U+200B is not a space
  EXPECT_EQ(trim_unicode(" \u2000 "), "");
  EXPECT_EQ(collapse_unicode_space("a \t\u00A0b  c"), "a b c");
  for (char32_t cp : {0x09, 0x0D, 0x1C, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_unicode_space(cp)) << uint32_t(cp);
  for (char32_t cp : {0x00, 0x08, 0x0E, 0x21, 0x200B, 0xFEFF}) EXPECT_FALSE(is_unicode_space(cp)) << uint32_t(cp);
}

TEST(TextUnicode, CaseMappingBeyondAscii) {
  EXPECT_EQ(to_lower_unicode("NIKON \u00C9CRAN \u0391\u0392"), "nikon \u00E9cran \u03B1\u03B2");
  EXPECT_EQ(to_upper_unicode("caf\u00E9 \u0434"), "CAF\u00C9 \u0414");
  EXPECT_EQ(to_lower_unicode("bad \xFF byte"), "bad \xFF byte");
  EXPECT_TRUE(is_upper_unicode(0xC9));
  EXPECT_TRUE(is_lower_unicode(0xE9));
  EXPECT_FALSE(is_upper_unicode('1'));
  EXPECT_EQ(first_code_point("\u00E9t\u00E9"), "\u00E9");
  EXPECT_EQ(first_code_point(""), "");
}

TEST(TextUnicode, DecodingWithReplacement) {
  // F4 90 80 80 would decode to U+110000, one past the last code point, so each of its four bytes
  // is replaced. "a\xFF" "b" is split because a hex escape would take the b as another digit.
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
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8_with_replacement(bytes), text);
  // Each Latin-1 byte is its own code point, so E9 becomes the two bytes C3 A9.
  EXPECT_EQ(latin1_to_utf8("caf\xE9\xFF"), "caf\u00E9\u00FF");
}

}  // namespace
}  // namespace vesk

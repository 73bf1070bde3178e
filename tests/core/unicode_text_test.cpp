/*
 * Checks trimming at either or both ends, and splitting text into lines, on UTF-8 input. Both work
 * on whole code points, so ill-formed bytes at an end are kept and stop the trimming there. The
 * expectations are independent of each other.
 */
#include "app/core/unicode_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(UnicodeText, TrimRemovesUnicodeSpaceOnly) {
  struct Case {
    std::string in, both, start, end;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"\u00A0a b\u3000", "a b", "a b\u3000", "\u00A0a b"},
      {"\u2028x\u0085", "x", "x\u0085", "\u2028x"},
      {"\x1fx\x1c", "x", "x\x1c", "\x1fx"},
      {"\u200Bx", "\u200Bx", "\u200Bx", "\u200Bx"},  // zero-width space is no white space
      {"\xff x \xc3", "\xff x \xc3", "\xff x \xc3", "\xff x \xc3"},
      {"  \xe2\x80", "\xe2\x80", "\xe2\x80", "  \xe2\x80"},  // a cut sequence stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode(c.in), c.both) << c.in;
    EXPECT_EQ(trim_unicode_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_unicode_end(c.in), c.end) << c.in;
  }
  EXPECT_TRUE(is_unicode_space(0x202F));
  EXPECT_FALSE(is_unicode_space(0x200B));
  EXPECT_FALSE(is_unicode_space(U'a'));
}

TEST(UnicodeText, SplitLinesAtEveryLineBreak) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(split_lines_unicode(""), Lines{});
  EXPECT_EQ(split_lines_unicode("a"), Lines{"a"});
  // A final break ends its line without opening an empty one, whereas two breaks in a row do give
  // an empty line between them.
  EXPECT_EQ(split_lines_unicode("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines_unicode("a\r\nb\rc\nd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(split_lines_unicode("a\n\nb"), (Lines{"a", "", "b"}));
  // CR LF counts as one break: LF ends "a", CR LF ends the empty line, and "b" follows.
  EXPECT_EQ(split_lines_unicode("a\n\r\nb"), (Lines{"a", "", "b"}));
  // The literal is cut after \x0b and \x0c because e and f are hex digits and would be read into
  // the escape.
  EXPECT_EQ(split_lines_unicode("a\u2028b\u2029c\u0085d\x0b"
                                "e\x0c"
                                "f\x1cg"),
            (Lines{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(split_lines_unicode("a\x1f"
                                "b"),
            Lines{"a\x1f"
                  "b"});  // U+001F is no line break
}

}  // namespace
}  // namespace vesk

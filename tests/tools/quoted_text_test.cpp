/*
 * Checks how text is quoted and escaped as a literal, and how several literals are joined into a
 * bracketed list.
 */
#include "app/tools/quoted_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(QuotedText, LiteralsAndLists) {
  struct Case {
    const char* text;
    const char* quoted;
  };
  // A single quote alone switches the outer quotes to double; when both kinds occur, the outer
  // ones stay single and the inner single quote is escaped.
  const Case cases[] = {
      {"", "''"},
      {"2026.01.02", "'2026.01.02'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"bad\xFF", "'bad\\xff'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.quoted) << c.text;
  EXPECT_EQ(quoted_list({"ffmpeg", "ffprobe"}), "['ffmpeg', 'ffprobe']");
  EXPECT_EQ(quoted_list({}), "[]");
}

}  // namespace
}  // namespace vesk

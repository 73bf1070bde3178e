/*
 * Checks the table of invisible format characters and the function that strips them from names.
 * One test derives its inputs from the table itself, so it follows the table when a range is added
 * or changed; the other compares fixed names before and after.
 */
#include "app/core/invisible_characters.h"

#include <gtest/gtest.h>

#include "app/core/text.h"

namespace vesk {
namespace {

std::string utf8_of(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

TEST(InvisibleCharacters, EachRangeGoesByItsEdgesAndTheirNeighboursStay) {
  for (const CodePointRange& r : invisible_format_characters()) {
    for (char32_t cp : {r.first, r.last})
      EXPECT_EQ(without_invisible_format_characters("a" + utf8_of(cp) + "b"), "ab") << static_cast<unsigned>(cp);
    // Two ranges may touch, so the code point next to one edge can belong to another range. The
    // inner loop searches the whole table and expects only true outsiders to survive.
    for (char32_t cp : {r.first - 1, r.last + 1}) {
      bool invisible = false;
      for (const CodePointRange& o : invisible_format_characters()) invisible |= cp >= o.first && cp <= o.last;
      if (!invisible) {
        EXPECT_EQ(without_invisible_format_characters(utf8_of(cp)), utf8_of(cp)) << static_cast<unsigned>(cp);
      }
    }
  }
}

// Bytes that are not valid UTF-8 and control characters must come through unchanged: the function
// removes characters but repairs nothing.
TEST(InvisibleCharacters, NamesKeepWhatShows) {
  const std::pair<std::string, std::string> cases[] = {
      {"clip_\u202Egpj.exe", "clip_gpj.exe"},
      {"\u2067\u05E9\u05DC\u05D5\u05DD\u2069 part 2", "\u05E9\u05DC\u05D5\u05DD part 2"},
      {"\uFEFFtitle\u200B\u200B", "title"},
      {"\U000E0067\U000E0062flag", "flag"},
      // Joiners shape letters and emoji: they stay.
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},
      {"Caf\u00E9 \u00E0 l'\u00E9t\u00E9", "Caf\u00E9 \u00E0 l'\u00E9t\u00E9"},
      {"", ""},
      {"bad \xff byte", "bad \xff byte"},
      {std::string("nul\0tab\t\x1f", 9), std::string("nul\0tab\t\x1f", 9)},  // controls are not format characters
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(without_invisible_format_characters(in), out) << in;
}

}  // namespace
}  // namespace vesk

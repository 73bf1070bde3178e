/*
 * Checks the yt-dlp options that strip invisible characters from titles before they become file
 * names. The fields to clean are taken from the output templates in a command line, and the
 * pattern that matches the characters is handed to yt-dlp with them. The same pattern then serves
 * to recognise the notes yt-dlp prints when there was nothing to replace.
 */
#include "app/jobs/engine/ytdlp_title_names.h"

#include <gtest/gtest.h>

namespace vesk::jobs {
namespace {

using Args = std::vector<std::string>;

TEST(YtdlpTitleNames, TheTextFieldsOfTheOutputTemplatesAreCleaned) {
  struct Case {
    Args args;
    std::string fields;  // "" : no option
  };
  // A field name ends at its default, conversion or alternative: "%(album&{} - |)s%(track)s" gives
  // "album,track". The id, ext and upload_date fields are not listed, and title, met again in the
  // thumbnail template, is listed once. Templates of --print and anything after "--" are ignored,
  // as are a "-o" without a value and an unclosed "%(title".
  const Case cases[] = {
      {{"-f", "b", "-o", "/d/%(title)s.%(ext)s", "--", "https://x.test/v"}, "title"},
      {{"-o", "/d/k_%(playlist_title,title).100s.%(ext)s"}, "playlist_title,title"},
      {{"--output=%(uploader)s - %(title)s [%(id)s].%(ext)s"}, "uploader,title"},
      {{"-o%(channel|Unknown)s/%(title)+U.%(ext)s", "-o", "thumbnail:%(title)s.%(ext)s"}, "channel,title"},
      {{"-o", "%(upload_date>%Y)s/%(album&{} - |)s%(track)s.%(ext)s"}, "album,track"},
      {{"-o", "/d/video.%(ext)s"}, ""},
      {{"-o", "/d/%(id)s.%(ext)s", "--print", "%(title)s"}, ""},
      {{"--", "-o", "%(title)s"}, ""},
      {{"-o"}, ""},
      {{"-o-%(title)s"}, ""},  // a dash right after "-o" starts no template
      {{"-o", "%(title"}, ""},
  };
  for (const Case& c : cases) {
    Args options = invisible_character_options(c.args);
    if (c.fields.empty()) {
      EXPECT_TRUE(options.empty()) << testing::PrintToString(c.args);
    } else {
      // The option takes three values: the fields joined by commas, the pattern and its
      // replacement. The four arguments must stand in this order.
      EXPECT_EQ(options, (Args{"--replace-in-metadata", c.fields, invisible_characters_pattern(), ""}))
          << testing::PrintToString(c.args);
    }
  }
}

// The pattern as yt-dlp's Python reads it: ASCII escapes of each range.
TEST(YtdlpTitleNames, PatternAndNotes) {
  std::string pattern = invisible_characters_pattern();
  EXPECT_TRUE(pattern.starts_with("[\\u00ad\\u061c\\u180e\\u200b\\u200e-\\u200f\\u202a-\\u202e")) << pattern;
  EXPECT_TRUE(pattern.ends_with("\\U000e0001\\U000e0020-\\U000e007f]+")) << pattern;
  EXPECT_EQ(pattern.find("\\u200c"), std::string::npos) << "the joiners stay";
  std::string doubled;
  // The note quotes the pattern as Python's repr shows it, with each backslash doubled, so the
  // expected text is built the same way.
  for (char c : pattern) doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_TRUE(is_unneeded_replacement_note("[MetadataParser] Did not find '" + doubled + "' in title"));
  EXPECT_TRUE(is_unneeded_replacement_note("[MetadataParser] Video does not have a playlist_title"));
  EXPECT_FALSE(is_unneeded_replacement_note("[MetadataParser] Changed title to: clip"));
  // The same wording with a different pattern is not a note about our replacement, so it must not
  // be taken for one.
  EXPECT_FALSE(is_unneeded_replacement_note("[MetadataParser] Did not find 'x' in title"));
  EXPECT_FALSE(is_unneeded_replacement_note("[download] Destination: /d/a.mp4"));
}

}  // namespace
}  // namespace vesk::jobs

// Flat playlist listings read into the page's entries.
#include "app/sites/playlist_entries.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct LinkCase {
  const char* line;
  const char* url;  // nullptr: the entry is skipped
};

TEST(FlatPlaylist, LinkOfEachEntry) {
  const LinkCase cases[] = {
      {R"({"url": "https://a/1", "webpage_url": "https://a/w", "id": "abcdefghijk"})", "https://a/1"},
      {R"({"url": "", "webpage_url": "https://a/w"})", "https://a/w"},
      {R"({"webpage_url": "https://a/w", "id": "x"})", "https://a/w"},
      {R"({"url": null, "id": "dQw4w9WgXcQ"})", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      // YouTube ids use "-" and "_" as well.
      {R"({"id": "a-b_c-d_e-f"})", "https://www.youtube.com/watch?v=a-b_c-d_e-f"},
      {R"({"id": "abcdefghij"})", nullptr},
      {R"({"id": "abcdefghijkl"})", nullptr},
      {R"({"id": "abcdefghij\u00e9"})", nullptr},
      {R"({"id": 12345678901})", nullptr},
      {R"({"title": "no link"})", nullptr},
      {R"(["https://a/1"])", nullptr},
      {R"("https://a/1")", nullptr},
      {R"(42)", nullptr},
      {R"({not json)", nullptr},
  };
  for (const auto& c : cases) {
    FlatPlaylist p = parse_flat_playlist_entries(c.line);
    // A skipped entry must be missing from both lists, since they are read side by side.
    if (!c.url) {
      EXPECT_TRUE(p.urls.empty()) << c.line;
      EXPECT_TRUE(p.entries.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(p.urls.size(), 1u) << c.line;
    EXPECT_EQ(p.urls[0], c.url) << c.line;
    EXPECT_EQ(p.entries[0]["url"], c.url) << c.line;
  }
}

TEST(FlatPlaylist, EntryRecordInKeyOrder) {
  // The thumbnail is the last object in the list with a non-empty url, here the second: the third
  // is blank and the fourth is a bare string. The entry's own thumbnail field is not used.
  FlatPlaylist p = parse_flat_playlist_entries(
      R"({"url": "https://a/1", "id": "v1", "title": "First", "duration": 212, "thumbnail": "https://own/x.jpg",)"
      R"( "thumbnails": [{"url": "https://t/1.jpg"}, {"url": "https://t/2.jpg"}, {"url": ""}, "https://t/4.jpg"]})");
  ASSERT_EQ(p.entries.size(), 1u);
  // Comparing the serialized text also fixes the key order and shows 212 stored as the float
  // 212.0.
  EXPECT_EQ(to_string(p.entries[0]),
            R"({"url":"https://a/1","id":"v1","title":"First","duration":212.0,"thumbnail":"https://t/2.jpg"})");
  EXPECT_TRUE(p.entries[0]["duration"].is_number_float());
}

TEST(FlatPlaylist, MissingFactsAreEmpty) {
  // A null duration becomes 0.0 and the string "12.5" is read as a number. A title that is not a
  // string, such as false, becomes empty.
  FlatPlaylist p = parse_flat_playlist_entries(
      "{\"url\": \"https://a/1\", \"duration\": null, \"thumbnails\": []}\n"
      "{\"url\": \"https://a/2\", \"duration\": \"12.5\", \"thumbnails\": [\"https://t/x.jpg\"], \"title\": false}\n");
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(to_string(p.entries[0]), R"({"url":"https://a/1","id":"","title":"","duration":0.0,"thumbnail":""})");
  EXPECT_EQ(p.entries[1]["duration"], 12.5);
  EXPECT_EQ(p.entries[1]["thumbnail"], "");
  EXPECT_EQ(p.entries[1]["title"], "");
}

TEST(FlatPlaylist, LinesInOrderAndEveryLineBoundarySplits) {
  // Carriage return, CRLF, U+2028 and vertical tab each end a line just as a newline does. Blank
  // lines and the log line in the middle drop out without disturbing the order.
  std::string text =
      "  \n"
      "{\"url\": \"https://a/1\"}\r"
      "{\"url\": \"https://a/2\"}\r\n"
      "[download] not json\n"
      "{\"url\": \"https://a/3\"}\u2028"
      "{\"url\": \"https://a/4\"}\x0b"
      "   {\"url\": \"https://a/5\"}   ";
  FlatPlaylist p = parse_flat_playlist_entries(text);
  EXPECT_EQ(p.urls, Json::parse(R"(["https://a/1", "https://a/2", "https://a/3", "https://a/4", "https://a/5"])"));
  // Index i must name the same entry in both lists, and equal sizes keep the loop below in range.
  ASSERT_EQ(p.entries.size(), p.urls.size());
  for (size_t i = 0; i < p.urls.size(); ++i) EXPECT_EQ(p.entries[i]["url"], p.urls[i]);
}

TEST(FlatPlaylist, EmptyTextGivesNothing) {
  for (const char* text : {"", "\n\n", "   \r\n  "}) {
    FlatPlaylist p = parse_flat_playlist_entries(text);
    EXPECT_TRUE(p.urls.empty() && p.entries.empty()) << text;
  }
}

TEST(FlatPlaylist, DurationThatReadsAsNoNumberEndsTheParse) {
  // A broken line is skipped, but an unreadable duration throws, and the caller then gets nothing,
  // not even the valid first entry.
  EXPECT_THROW(
      parse_flat_playlist_entries("{\"url\": \"https://a/1\"}\n{\"url\": \"https://a/2\", \"duration\": \"long\"}\n"),
      std::invalid_argument);
  EXPECT_THROW(parse_flat_playlist_entries(R"({"url": "https://a/1", "duration": [1]})"), std::invalid_argument);
}

}  // namespace
}  // namespace vesk

/*
 * Tests the labels for the file as a whole: its descriptive tags, GPS position, format name and
 * attachments. The main function takes the container's tags and optionally those of a stream, and
 * returns three things together: the rows to show, the tag keys it has used up and whether a
 * position was found. The used keys matter as much as the rows, since a caller can list the
 * remaining tags as extra rows. The position and format helpers are also tested alone, with the
 * malformed input that tags can carry.
 */
#include "app/info/labels/media_labels_container.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using std::nullopt;
using std::optional;
using std::string;
using Rows = MediaInfoRows;
using Keys = std::set<string>;

// The second argument may be left out. Blank values count as absent, so their keys are not
// reported as used either.
TEST(MediaInfoGeneralTags, NothingFromNothing) {
  auto result = media_info_general_tags(nullptr, nullptr);
  EXPECT_TRUE(result.rows.empty());
  EXPECT_TRUE(result.used_keys.empty());
  EXPECT_FALSE(result.has_gps);
  result = media_info_general_tags(Json{{"title", "  "}, {"artist", ""}});
  EXPECT_TRUE(result.rows.empty());
  EXPECT_TRUE(result.used_keys.empty());
}

// When both dates exist, Apple's own creationdate is preferred: it keeps the local time and
// offset, 10:20:30 +0200. The creation_time tag then stays out of used_keys, because its value was
// not shown.
TEST(MediaInfoGeneralTags, ApplePhoneVideo) {
  Json tags = {{"com.apple.quicktime.make", "Apple"},
               {"com.apple.quicktime.model", "iPhone 12"},
               {"com.apple.quicktime.creationdate", "2021-06-01T10:20:30+0200"},
               {"com.apple.quicktime.location.iso6709", "+48.8566+002.3522+035/"},
               {"creation_time", "2021-06-01T08:20:31.000000Z"}};
  auto result = media_info_general_tags(tags);
  EXPECT_EQ(result.rows, (Rows{{"Device", "Apple iPhone 12"},
                               {"Recorded", "2021-06-01 10:20:30 +0200"},
                               {"GPS location", "48.85660\u00B0 N, 2.35220\u00B0 E \u00B7 35 m"}}));
  EXPECT_TRUE(result.has_gps);
  EXPECT_EQ(result.used_keys, (Keys{"com.apple.quicktime.make", "com.apple.quicktime.model",
                                    "com.apple.quicktime.creationdate", "com.apple.quicktime.location.iso6709"}));
}

// Without a vendor date, creation_time is used and its Z is written as UTC. The location appears
// under two keys but gives one row, and both keys are marked as used so that the copy does not
// turn up again.
TEST(MediaInfoGeneralTags, AndroidPhoneVideo) {
  Json tags = {{"com.android.manufacturer", "Google"},
               {"com.android.model", "Pixel 7"},
               {"creation_time", "2021-06-01T08:20:30.000000Z"},
               {"location", "+48.8566+002.3522/"},
               {"location-eng", "+48.8566+002.3522/"}};
  auto result = media_info_general_tags(tags);
  EXPECT_EQ(result.rows, (Rows{{"Device", "Google Pixel 7"},
                               {"Recorded", "2021-06-01 08:20:30 UTC"},
                               {"GPS location", "48.85660\u00B0 N, 2.35220\u00B0 E"}}));
  EXPECT_EQ(result.used_keys,
            (Keys{"com.android.manufacturer", "com.android.model", "creation_time", "location", "location-eng"}));
}

// Make and model are joined with a space unless the model already carries the make, compared
// without case: "samsung" with "Samsung Galaxy S21" shows the model alone. Either one is enough
// for a row.
TEST(MediaInfoGeneralTags, DeviceNames) {
  // The device is the first row, and at() throws if there is none, which fails the test cleanly.
  auto device = [](const Json& tags) { return media_info_general_tags(tags).rows.at(0).value; };
  EXPECT_EQ(device(Json{{"make", "samsung"}, {"model", "Samsung Galaxy S21"}}), "Samsung Galaxy S21");
  EXPECT_EQ(device(Json{{"make", "HUAWEI"}, {"model", "HUAWEI P30"}}), "HUAWEI P30");
  EXPECT_EQ(device(Json{{"model", "Pixel 7"}}), "Pixel 7");
  EXPECT_EQ(device(Json{{"MAKE", "Canon"}}), "Canon");
}

// A creation_time alone is no recording date. It gives a row only when the tags also name a
// device, and otherwise its key stays unused.
TEST(MediaInfoGeneralTags, RecordingDateOnlyForPhoneVideos) {
  auto result = media_info_general_tags(Json{{"creation_time", "2021-06-01T08:20:30Z"}, {"title", "T"}});
  EXPECT_EQ(result.rows, (Rows{{"Title", "T"}}));
  EXPECT_EQ(result.used_keys, (Keys{"title"}));

  // The make is there to qualify the file as a phone video; it fills row 0, so the date is at row
  // 1.
  auto recorded = [](const char* date) {
    return media_info_general_tags(Json{{"make", "X"}, {"creation_time", date}}).rows.at(1).value;
  };
  EXPECT_EQ(recorded("2021-06-01 10:20:30"), "2021-06-01 10:20:30");
  EXPECT_EQ(recorded("2021-06-01T10:20:30-07:00"), "2021-06-01 10:20:30 -07:00");
  // The fraction of a second and any text after the offset are cut off.
  EXPECT_EQ(recorded("2021-06-01T10:20:30.123+0530 extra"), "2021-06-01 10:20:30 +0530");
  // A lower-case z or an incomplete offset such as "+02:0" is dropped without spoiling the date.
  // Text that does not begin like a date is shown unchanged, as the last case checks.
  EXPECT_EQ(recorded("2021-06-01T10:20:30z"), "2021-06-01 10:20:30");
  EXPECT_EQ(recorded("2021-06-01T10:20:30+02:0"), "2021-06-01 10:20:30");
  EXPECT_EQ(recorded("June 1, 2021"), "June 1, 2021");
}

// The location cannot be parsed, so there is no GPS row and has_gps stays false, yet its key is
// still reported as used. The unreadable date, in contrast, is shown as it stands.
TEST(MediaInfoGeneralTags, UnreadableLocationStillConsumesItsKey) {
  auto result = media_info_general_tags(Json{{"make", "Apple"}, {"location", "Paris"}, {"creation_time", "x"}});
  EXPECT_EQ(result.rows, (Rows{{"Device", "Apple"}, {"Recorded", "x"}}));
  EXPECT_FALSE(result.has_gps);
  EXPECT_TRUE(result.used_keys.count("location"));
}

// Tags from both sources are merged without regard to key case before the rows are built.
TEST(MediaInfoGeneralTags, DescriptiveRowsMergedStreamFirst) {
  // The container's value wins; a blank value replaces nothing.
  EXPECT_EQ(media_info_general_tags(Json{{"title", "B"}}, Json{{"TITLE", "A"}}).rows, (Rows{{"Title", "B"}}));
  EXPECT_EQ(media_info_general_tags(Json{{"title", " "}}, Json{{"title", "A"}}).rows, (Rows{{"Title", "A"}}));
  // Only an audio stream's tags (an Opus file).
  auto opus = media_info_general_tags(Json::object(), Json{{"ARTIST", "Someone"}, {"TRACKNUMBER", "3/12"}});
  EXPECT_EQ(opus.rows, (Rows{{"Artist", "Someone"}, {"Track", "3 / 12"}}));
  // Used keys come back in lower case whatever the tag's spelling, so a caller has to compare them
  // in lower case.
  EXPECT_EQ(opus.used_keys, (Keys{"artist", "tracknumber"}));

  Json tags = {{"comment", "c"},    {"description", "d"}, {"DATE", "2019-05-03"},
               {"disc", " 1 / 2 "}, {"track", "1 /2/3"},  {"album_artist", "AA"},
               {"publisher", "P"},  {"tbpm", "120"},      {"replaygain_track_gain", "-6.5 dB"},
               {"isrc", "X1"},      {"genre", "Jazz"},    {"album", "Al"}};
  auto result = media_info_general_tags(tags);
  // Rows come in a fixed order, not in tag order: the comment is given first and shown last. Only
  // the first slash of a track or disc is spaced out, so "1 /2/3" becomes "1 / 2/3". The comment
  // takes the place of the description, which therefore gives no row.
  EXPECT_EQ(result.rows, (Rows{{"Album artist", "AA"},
                               {"Album", "Al"},
                               {"Track", "1 / 2/3"},
                               {"Disc", "1 / 2"},
                               {"Genre", "Jazz"},
                               {"Date", "2019-05-03"},
                               {"Label", "P"},
                               {"ISRC", "X1"},
                               {"BPM", "120"},
                               {"ReplayGain (track)", "-6.5 dB"},
                               {"Comment", "c"}}));
  EXPECT_FALSE(result.used_keys.count("description"));  // left for the caller's extra rows
  // A year gets a title of its own, and a date is shown as written, without being parsed or
  // reformatted.
  EXPECT_EQ(media_info_general_tags(Json{{"year", "2019"}}).rows, (Rows{{"Year", "2019"}}));
  EXPECT_EQ(media_info_general_tags(Json{{"date", "20190503"}}).rows, (Rows{{"Date", "20190503"}}));
}

// The signs become hemisphere letters and the degrees are printed with five decimals. Negative
// zero counts as north or east.
TEST(MediaInfoIso6709Label, SignedDegreesWithHemispheresAndAltitude) {
  struct Case {
    Json value;
    optional<string> label;
  };
  const string deg = "\u00B0";
  // Altitude is optional and loses its trailing zeros, so -012.50 becomes -12.5 m, but an altitude
  // of 0 is still shown. A decimal point needs digits after it, which is why "+48.+002/" gives no
  // label.
  const Case cases[] = {
      {"+48.8566+002.3522/", "48.85660" + deg + " N, 2.35220" + deg + " E"},
      {"-33.8568+151.2153/", "33.85680" + deg + " S, 151.21530" + deg + " E"},
      {"+40.6892-074.0445/", "40.68920" + deg + " N, 74.04450" + deg + " W"},
      {"+00.0000-000.0000/", "0.00000" + deg + " N, 0.00000" + deg + " E"},
      {"-00.0000+000.0000/", "0.00000" + deg + " N, 0.00000" + deg + " E"},
      {"+48+002/", "48.00000" + deg + " N, 2.00000" + deg + " E"},
      {"  +48.8566+002.3522+035.000/", "48.85660" + deg + " N, 2.35220" + deg + " E \u00B7 35 m"},
      {"+48.8566+002.3522-012.50/", "48.85660" + deg + " N, 2.35220" + deg + " E \u00B7 -12.5 m"},
      {"+48.8566+002.3522+000/", "48.85660" + deg + " N, 2.35220" + deg + " E \u00B7 0 m"},
      {"+48.+002/", nullopt},
      {"48.8577+002.2950", nullopt},
      {"Paris", nullopt},
      {"", nullopt},
      {nullptr, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_iso6709_label(c.value), c.label) << c.value;
}

// The extension is consulted only when the format name is the shared mov,mp4 list, and its case is
// ignored. For another format, a missing name or an extension like .mov, the long name is kept, so
// a Matroska file called .mp4 is still labelled Matroska.
TEST(MediaInfoFormatLabel, IsoFamilyMemberByExtension) {
  const string mov_name = "mov,mp4,m4a,3gp,3g2,mj2";
  EXPECT_EQ(media_info_format_label("QuickTime / MOV", mov_name, ".mp4"), "MPEG-4");
  EXPECT_EQ(media_info_format_label("QuickTime / MOV", mov_name, ".M4A"), "MPEG-4 Audio");
  EXPECT_EQ(media_info_format_label("QuickTime / MOV", mov_name, ".3g2"), "3GPP2");
  EXPECT_EQ(media_info_format_label("QuickTime / MOV", mov_name, ".mov"), "QuickTime / MOV");
  EXPECT_EQ(media_info_format_label("QuickTime / MOV", mov_name, nullptr), "QuickTime / MOV");
  EXPECT_EQ(media_info_format_label("Matroska / WebM", "matroska,webm", ".mp4"), "Matroska / WebM");
  EXPECT_EQ(media_info_format_label("QuickTime / MOV", nullptr, ".mp4"), "QuickTime / MOV");
}

TEST(MediaInfoAttachmentsLabel, FontsThenOtherFiles) {
  auto attachment = [](const Json& tags) {
    // The codec name is always ttf, yet an attachment without tags is expected to count as a plain
    // file: the tags decide what is a font, not the codec.
    Json s = {{"codec_type", "attachment"}, {"codec_name", "ttf"}};
    if (!tags.is_null()) s["tags"] = tags;
    return s;
  };
  // Twelve equal attachments check that fonts are counted, not listed, and that a two-digit count
  // reads properly.
  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back(attachment({{"mimetype", "application/x-truetype-font"}}));
  struct Case {
    Json streams;
    optional<string> label;
  };
  // Fonts come first, then other files; a group with none is left out, and the word takes an s
  // unless the count is 1. The MIME type is matched without case in both key and value, but
  // codec_type must be exactly "attachment". Null or an empty list gives no label.
  const Case cases[] = {
      {Json::array(), nullopt},
      {nullptr, nullopt},
      {Json::array({{{"codec_type", "video"}}, {{"codec_type", "audio"}}}), nullopt},
      {twelve, "12 fonts"},
      {Json::array({attachment({{"mimetype", "font/ttf"}}),
                    attachment({{"mimetype", "image/jpeg"}, {"filename", "cover.jpg"}}),
                    attachment({{"mimetype", "image/png"}, {"filename", "small_cover.png"}})}),
       "1 font, 2 files"},
      {Json::array({attachment({{"mimetype", "application/vnd.ms-opentype"}, {"filename", "X.OTF"}})}), "1 font"},
      {Json::array({attachment({{"MIMETYPE", "FONT/WOFF2"}})}), "1 font"},
      {Json::array({attachment(nullptr)}), "1 file"},
      {Json::array({attachment(nullptr), attachment(nullptr), attachment({{"filename", "a.txt"}})}), "3 files"},
      {Json::array({{{"codec_type", "Attachment"}}}), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_attachments_label(c.streams), c.label) << c.streams;
}

}  // namespace
}  // namespace vesk

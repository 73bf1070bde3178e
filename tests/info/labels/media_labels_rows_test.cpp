/*
 * Checks how ffprobe's dispositions, tags and chapters become rows of label and value. For
 * dispositions and tags the label table sets both the order and the choice of rows: what it does
 * not name is left out, and input order has no effect. Chapters work the other way round, keeping
 * their input order and an entry even when nothing in it can be read. Null or oddly shaped input
 * gives an empty result, not an exception.
 */
#include "app/info/labels/media_labels_rows.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Rows = MediaInfoRows;

TEST(MediaInfoDispositionFields, DefaultAndForcedOnlyWhenThereIsAChoice) {
  Json flags = {{"default", 1}, {"forced", 0}, {"hearing_impaired", 1}};
  // With the second argument true, Default and Forced are shown even when they are "No"; other
  // flags appear just when set.
  EXPECT_EQ(media_info_disposition_fields(flags, true),
            (Rows{{"Default", "Yes"}, {"Forced", "No"}, {"Hearing impaired", "Yes"}}));
  EXPECT_EQ(media_info_disposition_fields(flags, false), (Rows{{"Hearing impaired", "Yes"}}));
  EXPECT_EQ(media_info_disposition_fields(Json::object(), true), Rows{});
  EXPECT_EQ(media_info_disposition_fields(nullptr), Rows{});
  // The second argument defaults to true. A missing forced flag is read as "No" once there are
  // flags at all, while the empty object above gives no rows.
  EXPECT_EQ(media_info_disposition_fields(Json{{"default", 0}}), (Rows{{"Default", "No"}, {"Forced", "No"}}));
}

TEST(MediaInfoDispositionFields, SetFlagsInTableOrderUnknownFlagsHidden) {
  // timed_thumbnails comes first here but last in the rows. A value of 2 counts as set, comment is
  // off, and non_diegetic has no label.
  Json flags = {{"timed_thumbnails", 1}, {"attached_pic", 2}, {"dub", 1}, {"comment", 0}, {"non_diegetic", 1}};
  EXPECT_EQ(media_info_disposition_fields(flags, false),
            (Rows{{"Dub", "Yes"}, {"Attached picture", "Yes"}, {"Timed thumbnails", "Yes"}}));
  EXPECT_EQ(media_info_disposition_fields(Json::array({1}), true), Rows{});  // odd input, no rows
}

TEST(MediaInfoExtraTagFields, RowsFollowTheLabelTableWhateverTheTagCase) {
  // Of the four tags two survive: vendor is not in the label table, and the creation time is
  // blank.
  Json tags = {
      {"HANDLER_NAME", "VideoHandler"}, {"vendor", "x"}, {"ENCODER", "Lavc59 libx264"}, {"creation_time", "  "}};
  EXPECT_EQ(media_info_extra_tag_fields(tags, kMediaInfoStreamTagLabels),
            (Rows{{"Writing library", "Lavc59 libx264"}, {"Handler", "VideoHandler"}}));
  // The same encoder tag gets another label from the format table, so callers must pass the table
  // that fits the tags.
  EXPECT_EQ(media_info_extra_tag_fields(Json{{"encoder", "Lavf59"}}, kMediaInfoFormatTagLabels),
            (Rows{{"Writing application", "Lavf59"}}));
  EXPECT_EQ(media_info_extra_tag_fields(nullptr, kMediaInfoFormatTagLabels), Rows{});
  EXPECT_EQ(kMediaInfoFormatTagLabels.size(), 16u);
  EXPECT_EQ(kMediaInfoDispositionLabels.size(), 15u);
}

// Brands read one by one; a vendor id of zero bytes is no vendor.
TEST(MediaInfoExtraTagFields, BrandsAreListedAndZeroVendorsLeftOut) {
  struct Case {
    Json tags;
    Rows rows;
  };
  // Brands are cut into groups of four characters: the 16 of isomiso2avc1mp41 make four, and the
  // 12 of "M4A mp42isom" make three, the first trimmed of its padding. Text that is separated
  // already, or whose length is no multiple of four like the 6 of abcdef, stays whole.
  const Case cases[] = {
      {{{"compatible_brands", "isomiso2avc1mp41"}}, {{"Compatible brands", "isom, iso2, avc1, mp41"}}},
      {{{"compatible_brands", "qt  "}}, {{"Compatible brands", "qt"}}},
      {{{"compatible_brands", "M4A mp42isom"}}, {{"Compatible brands", "M4A, mp42, isom"}}},
      {{{"compatible_brands", "isom, iso2"}}, {{"Compatible brands", "isom, iso2"}}},
      {{{"compatible_brands", "abcdef"}}, {{"Compatible brands", "abcdef"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(media_info_extra_tag_fields(c.tags, kMediaInfoFormatTagLabels), c.rows) << c.tags;
  EXPECT_EQ(media_info_extra_tag_fields(Json{{"vendor_id", "[0][0][0][0]"}}, kMediaInfoStreamTagLabels), Rows{});
  EXPECT_EQ(media_info_extra_tag_fields(Json{{"vendor_id", "0x0000"}}, kMediaInfoStreamTagLabels), Rows{});
  EXPECT_EQ(media_info_extra_tag_fields(Json{{"vendor_id", "appl"}}, kMediaInfoStreamTagLabels),
            (Rows{{"Vendor ID", "appl"}}));
}

TEST(MediaInfoChapters, KeepsFfprobeOrderAndNullsWhatDoesNotRead) {
  // Times come as text, as the number 30, as "N/A" or not at all, and a blank title counts as
  // none.
  Json data = {{"chapters",
                {{{"start_time", "0.000000"}, {"end_time", "10.500000"}, {"tags", {{"title", "Intro"}}}},
                 {{"end_time", "N/A"}, {"tags", {{"title", "   "}}}},
                 {{"start_time", "20.000000"}, {"end_time", 30}}}}};
  auto chapters = media_info_chapters(data);
  ASSERT_EQ(chapters.size(), 3u);
  EXPECT_EQ(chapters[0], (MediaInfoChapter{1, 0.0, 10.5, "Intro"}));
  // The unreadable chapter keeps its place, so the one after it is still number 3.
  EXPECT_EQ(chapters[1], (MediaInfoChapter{2, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(chapters[2], (MediaInfoChapter{3, 20.0, 30.0, std::nullopt}));
  // Missing values are written as null, with their keys kept.
  EXPECT_EQ(Json(chapters[1]).dump(), R"({"index":2,"start":null,"end":null,"title":null})");
  EXPECT_TRUE(media_info_chapters(Json::object()).empty());
  EXPECT_TRUE(media_info_chapters(Json{{"chapters", nullptr}}).empty());
}

}  // namespace
}  // namespace vesk

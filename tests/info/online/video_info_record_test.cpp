/*
 * Pins the exact shape of the records sent to the page: the keys and their order, the defaults,
 * the names of subtitle languages, and how raw output is cut into lines. Records are built by the
 * production helpers and compared either as key lists or as the text from to_page_json. The text
 * form matters because it shows key order and tells 0 from 0.0.
 */
#include "app/info/online/video_info_record.h"

#include <gtest/gtest.h>

#include "app/core/json_forms.h"

namespace vesk {
namespace {

std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

TEST(VideoInfoRecord, SuccessRecordHasItsTwentyThreeKeysInOrder) {
  const std::vector<std::string> expected{
      "ok",         "title",     "thumbnail",      "thumbnails",     "is_playlist",    "entries",
      "platform",   "count",     "duration",       "uploader",       "total_duration", "total_duration_complete",
      "specs",      "subtitles", "cookies_failed", "width",          "height",         "fps",
      "audio_only", "vcodec",    "acodec",         "galleryPreview", "heights"};
  EXPECT_EQ(video_info_success_keys(), expected);
  // A default record must already hold the full key list, so a field that was never set is still
  // present for the page.
  EXPECT_EQ(keys_of(VideoInfoSuccess{}.to_json()), expected);
}

TEST(VideoInfoRecord, DefaultsAndNumberKindsCrossToThePageAsExpected) {
  EXPECT_EQ(to_page_json(VideoInfoSuccess{}.to_json()),
            "{\"ok\": true, \"title\": \"\", \"thumbnail\": \"\", \"thumbnails\": [], \"is_playlist\": false, "
            "\"entries\": [], \"platform\": \"web\", \"count\": 0, \"duration\": 0.0, \"uploader\": \"\", "
            "\"total_duration\": 0.0, \"total_duration_complete\": false, \"specs\": [], \"subtitles\": [], "
            "\"cookies_failed\": false, \"width\": 0, \"height\": 0, \"fps\": 0, \"audio_only\": false, "
            "\"vcodec\": \"\", \"acodec\": \"\", \"galleryPreview\": null, \"heights\": []}");
  VideoInfoSuccess known;
  known.fps = 30.0;
  // An unset fps prints as the integer 0, but a known rate keeps its decimal form, "30.0".
  EXPECT_EQ(to_page_json(known.to_json()["fps"]), "30.0");
}

TEST(VideoInfoRecord, FailureRecordHasTheNineBaseKeys) {
  EXPECT_EQ(to_page_json(video_info_failure("No output from yt-dlp")),
            "{\"ok\": false, \"error\": \"No output from yt-dlp\", \"title\": \"\", \"thumbnail\": \"\", "
            "\"thumbnails\": [], \"is_playlist\": false, \"platform\": \"web\", \"count\": 0, \"duration\": 0.0}");
  // Naming a platform changes a value, not the set of keys.
  EXPECT_EQ(keys_of(video_info_failure("x", "youtube")), video_info_failure_keys());
  EXPECT_EQ(video_info_failure("x", "youtube")["platform"], "youtube");
}

TEST(VideoInfoRecord, SubtitleEntriesAreNamedByTheirLanguage) {
  struct Case {
    const char* code;
    const char* name;
  };
  // The part before the hyphen is looked up, so "en-GB" gives English. The lookup is
  // case-sensitive: "EN" is not found and, like other unknown codes, is shown in capitals, as
  // "sr-Latn" becomes "SR-LATN". An empty code keeps an empty name.
  const Case cases[] = {{"en", "English"}, {"en-GB", "English"}, {"pt-BR", "Portuguese"}, {"zh-Hans", "Chinese"},
                        {"xx", "XX"},      {"EN", "EN"},         {"sr-Latn", "SR-LATN"},  {"", ""}};
  for (const auto& c : cases) {
    Json entry = subtitle_entry(c.code);
    EXPECT_EQ(to_page_json(entry),
              "{\"code\": \"" + std::string(c.code) + "\", \"name\": \"" + c.name + "\", \"auto\": false}");
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(VideoInfoRecord, OutputLinesKeepBlankLines) {
  using Lines = std::vector<std::string>;
  // The split is at LF alone. Empty text gives one empty line, a final LF adds an empty last line,
  // and a CR stays on its line, unlike in PipeLines.
  EXPECT_EQ(output_lines(""), (Lines{""}));
  EXPECT_EQ(output_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(output_lines("a\r\nb\n"), (Lines{"a\r", "b", ""}));
}

}  // namespace
}  // namespace vesk

/*
 * Feeds hand-written yt-dlp output to summarize_video_info_output and checks the record that comes
 * back, with no process started. The fixture replaces the gallery probe and the log with functions
 * that note what they were asked and return an answer the test sets beforehand. The tests cover
 * the choice of the output line, refusals such as live streams and image posts, and the fields of
 * single items, flat listings and playlist objects. Expected failures are built with
 * video_info_failure, so they follow the shared failure shape.
 */
#include "app/info/online/video_info_summary.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/core/json_forms.h"
#include "app/info/online/video_info_record.h"
#include "app/sites/post_title.h"
#include "tests/support/scoped_env.h"

namespace vesk {
namespace {

// A summary with stand-in neighbours that record what they were asked.
class Summary : public ::testing::Test {
 protected:
  Summary() {
    // The functions capture the fixture itself, so `preview` is read when the probe is made and a
    // test can change the answer between two runs.
    neighbours.gallery_post_preview = [this](const std::string& url, const std::optional<std::string>& cookies) {
      // Absent cookies are noted as JSON null, which keeps them apart from an empty cookie text.
      previews.push_back({url, cookies ? Json(*cookies) : Json(nullptr)});
      return preview;
    };
    neighbours.append_log = [this](std::string_view line) { log.emplace_back(line); };
  }
  Json run(const std::string& url, const std::string& output, SummaryOptions options = {}) {
    return summarize_video_info_output(url, output, options, neighbours);
  }
  // Takes one record as JSON. Raw output has to be passed as std::string, because a plain literal
  // converts equally well to both overloads and the call would be ambiguous. dump() writes no line
  // breaks, so the record stays one output line.
  Json run(const std::string& url, const Json& line, SummaryOptions options = {}) {
    return run(url, line.dump(), options);
  }

  VideoInfoNeighbours neighbours;
  Json preview = Json::object();
  std::vector<Json> previews;
  std::vector<std::string> log;
};

std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(Summary, OutputThatHoldsNoRecordFails) {
  struct Case {
    const char* output;
    const char* error;
  };
  // Blank lines alone count as no output. A warning ahead of the record is a parse error even
  // though the next line is valid JSON, and so is a record that was cut short.
  const Case cases[] = {{"", "No output from yt-dlp"},
                        {" \n\t\n", "No output from yt-dlp"},
                        {"WARNING: something\n{}", "JSON parse error"},
                        {"{\"title\": \"x\"", "JSON parse error"}};
  for (const auto& c : cases) EXPECT_EQ(run("https://a.example/v", std::string(c.output)), video_info_failure(c.error));
  EXPECT_EQ(summarize_video_info_output("https://a.example/v", std::nullopt, {}, neighbours),
            video_info_failure("No output from yt-dlp"));

  // Valid JSON that is no object is a failure of the summary itself.
  Json listed = run("https://a.example/v", std::string("[1, 2]"));
  // Here only the failure shape and a non-empty message are checked; the wording is left open.
  EXPECT_EQ(keys_of(listed), video_info_failure_keys());
  EXPECT_FALSE(listed["error"].get<std::string>().empty());
}

TEST_F(Summary, ChoosesTheLineOfTheItemAskedFor) {
  std::string three = R"({"title": "one"})"
                      "\n"
                      R"({"title": "two"})"
                      "\n"
                      R"({"title": "three"})";
  struct Case {
    const char* url;
    std::optional<long long> item;
    const char* title;
  };
  // Item numbers start at 1. "img_index=3" picks the third line on a post link but is ignored on a
  // reel link. A number outside the range, such as 5, 4 or 0 with three lines, falls back to the
  // first line.
  const Case cases[] = {
      {"https://www.instagram.com/p/ABC/?img_index=3", std::nullopt, "three"},
      {"https://www.instagram.com/p/ABC/?img_index=5", std::nullopt, "one"},
      {"https://www.instagram.com/reel/ABC/?img_index=3", std::nullopt, "one"},
      {"https://a.example/post", 2, "two"},
      {"https://a.example/post", 4, "one"},
      {"https://a.example/post", 0, "one"},
  };
  for (const auto& c : cases) {
    SummaryOptions options;
    options.playlist_item_index = c.item;
    EXPECT_EQ(run(c.url, three, options)["title"], c.title) << c.url;
  }
}

// The qualities offered are the heights the formats have: audio-only
// formats and formats of unknown height add none.
TEST_F(Summary, HeightsAreThoseOfTheVideoFormats) {
  // 720 appears twice but is offered once, and 1080 is left out because its format has no video.
  // The last format names no codec, yet its height of 240 counts. The result runs from high to
  // low.
  Json formats = Json::array({{{"vcodec", "none"}, {"acodec", "opus"}, {"height", nullptr}},
                              {{"vcodec", "avc1"}, {"height", 360}},
                              {{"url", "https://a/unknown"}},
                              {{"vcodec", "vp9"}, {"height", 720}},
                              {{"vcodec", "avc1"}, {"height", 720}},
                              {{"vcodec", "none"}, {"height", 1080}},
                              {{"height", 240}}});
  EXPECT_EQ(run("https://a.example/v", Json{{"title", "Clip"}, {"formats", formats}})["heights"],
            (Json{720, 360, 240}));
  EXPECT_EQ(run("https://a.example/v", Json{{"title", "Clip"}})["heights"], Json::array());

  // A playlist offers the heights its entries have; a flat listing (no
  // formats) none, so only "Best" is offered.
  Json playlist{{"_type", "playlist"},
                {"title", "Three"},
                {"entries",
                 {{{"formats", {{{"vcodec", "avc1"}, {"height", 480}}}}},
                  {{"formats", {{{"vcodec", "avc1"}, {"height", 480}}, {{"vcodec", "avc1"}, {"height", 240}}}}},
                  nullptr,
                  {{"url", "https://a/3"}}}}};
  // The heights of all entries are merged: 480 and 240, with the shared 480 listed once. The null
  // entry and the one without formats add nothing.
  EXPECT_EQ(run("https://a.example/sets/x", playlist)["heights"], (Json{480, 240}));
  SummaryOptions listing;
  listing.is_playlist_url = true;
  EXPECT_EQ(run("https://a.example/playlist?list=1", std::string("{\"url\": \"https://a/1\"}"), listing)["heights"],
            Json::array());
}

TEST_F(Summary, LiveStreamsAreRefusedEvenWithFormats) {
  // Either sign is enough, the status text or the flag. A finished stream, "was_live" with the
  // flag false, is accepted below.
  for (const Json& line : {Json{{"live_status", "is_live"}, {"formats", {{{"url", "https://a/x"}}}}},
                           Json{{"is_live", true}, {"title", "now"}}})
    EXPECT_EQ(run("https://www.twitch.tv/someone", line), video_info_failure(kVideoInfoLiveStreamError));
  EXPECT_EQ(run("https://a.example/v", Json{{"is_live", false}, {"live_status", "was_live"}})["ok"], true);
}

TEST_F(Summary, SpecBadgesFollowTheSelectedFormat) {
  // The top-level fields describe the selected format. The larger VP9 entry in the list is there
  // to show that it does not leak into the badges, which must say 1080p and H.264.
  Json line{{"title", "Clip"},    {"vcodec", "avc1.640028"},
            {"width", 1920},      {"height", 1080},
            {"fps", 29.97002997}, {"acodec", "mp4a.40.2"},
            {"abr", 128.0},       {"asr", 44100},
            {"duration", 12},     {"formats", {{{"vcodec", "vp9"}, {"width", 3840}, {"height", 2160}}}}};
  Json record = run("https://a.example/v", line);
  // 29.97002997 is shortened to 29.97 and 44100 Hz is shown as whole kHz. The record's own fps
  // field, checked below, keeps the unrounded number.
  EXPECT_EQ(record["specs"], (Json{"H.264", "1080p", "29.97fps", "AAC", "128kb/s", "44kHz"}));
  EXPECT_EQ(record["audio_only"], false);
  EXPECT_EQ(record["vcodec"], "avc1.640028");
  EXPECT_EQ(record["acodec"], "mp4a.40.2");
  EXPECT_EQ(record["width"], 1920);
  EXPECT_EQ(record["fps"], 29.97002997);
  // The integer 12 becomes a decimal, so the page gets the same kind of number whatever yt-dlp
  // printed.
  EXPECT_EQ(to_page_json(record["duration"]), "12.0");

  struct Case {
    Json vcodec;
    Json acodec;
    Json specs;
    bool audio_only;
    const char* vcodec_field;
  };
  // An unmapped codec shows the part before its first dot, in capitals and cut to eight
  // characters: "theora-experimental.1" gives "THEORA-E". The vcodec field keeps the full name in
  // lower case. "none" and null both mean no codec, and audio_only needs an audio codec with no
  // video one, so two missing codecs give false. ".x" has nothing before the dot and therefore no
  // badge.
  const Case cases[] = {
      {"hvc1.1.6.L93.B0", nullptr, {"HVC1"}, false, "hvc1.1.6.l93.b0"},
      {"vp09.00.50.08", nullptr, {"VP09"}, false, "vp09.00.50.08"},
      {"av01.0.08M.08", nullptr, {"AV1"}, false, "av01.0.08m.08"},
      {"hevc", "opus", {"H.265", "Opus"}, false, "hevc"},
      {"theora-experimental.1", "vorbis", {"THEORA-E", "Vorbis"}, false, "theora-experimental.1"},
      {"none", "opus", {"Opus"}, true, ""},
      {nullptr, "flac.x", {"FLAC"}, true, ""},
      {"none", "none", Json::array(), false, ""},
      {nullptr, nullptr, Json::array(), false, ""},
      {".x", "", Json::array(), false, ".x"},
  };
  for (const auto& c : cases) {
    Json one{{"title", "t"}, {"vcodec", c.vcodec}, {"acodec", c.acodec}};
    Json got = run("https://a.example/v", one);
    EXPECT_EQ(got["specs"], c.specs) << c.vcodec << " " << c.acodec;
    EXPECT_EQ(got["audio_only"], c.audio_only) << c.vcodec << " " << c.acodec;
    EXPECT_EQ(got["vcodec"], c.vcodec_field);
  }
  // The badge takes the shorter side, so an upright 720 by 1280 clip is 720p, not 1280p.
  EXPECT_EQ(run("https://a.example/v", Json{{"fps", 30.0}, {"width", 720}, {"height", 1280}})["specs"],
            (Json{"720p", "30fps"}));
  EXPECT_EQ(frame_rate_badge(23.976023976), "23.976fps");
  // 59.9999 would fit in six significant digits, yet it prints as 60: the rate is rounded to three
  // decimals first. The huge rate below then shows the six-digit limit of the printing step.
  EXPECT_EQ(frame_rate_badge(59.9999), "60fps");
  EXPECT_EQ(frame_rate_badge(1234567.8), "1.23457e+06fps");
}

TEST_F(Summary, SingleItemRecordHasTheSingleItemShape) {
  Json record = run("https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                    Json{{"title", "A video"},
                         {"uploader", "Someone"},
                         {"thumbnails", {{{"url", "https://i/1.jpg"}}, {{"url", "https://i/2.jpg"}}, {{"width", 5}}}},
                         {"subtitles", {{"pt-BR", Json::array()}, {"en", Json::array()}, {"xx", Json::array()}}},
                         {"automatic_captions", {{"de", Json::array()}}}});
  EXPECT_EQ(keys_of(record), video_info_success_keys());
  EXPECT_EQ(record["title"], "A video");
  // The input names an uploader, but a single item leaves this field empty, and its count stays 0.
  // Both are filled for the playlists tested further down.
  EXPECT_EQ(record["uploader"], "");
  EXPECT_EQ(record["count"], 0);
  // The last thumbnail that has an address wins. The third one has only a width and is passed
  // over.
  EXPECT_EQ(record["thumbnail"], "https://i/2.jpg");
  EXPECT_EQ(record["thumbnails"], (Json{"https://i/2.jpg"}));
  EXPECT_EQ(record["platform"], "youtube");
  // Subtitles come out sorted by code, although "pt-BR" was given before "en". The automatic
  // German captions are not listed.
  EXPECT_EQ(to_page_json(record["subtitles"]),
            "[{\"code\": \"en\", \"name\": \"English\", \"auto\": false}, {\"code\": \"pt-BR\", \"name\": "
            "\"Portuguese\", \"auto\": false}, {\"code\": \"xx\", \"name\": \"XX\", \"auto\": false}]");
  EXPECT_EQ(record["galleryPreview"], nullptr);
  EXPECT_TRUE(previews.empty());
}

TEST_F(Summary, PlatformFallsBackToTheExtractorName) {
  struct Case {
    const char* url;
    const char* extractor;
    const char* platform;
  };
  // The link decides first: a Vimeo link stays "vimeo" even when the extractor is "generic". For
  // an unknown host or an empty link the extractor name is matched loosely, so "TwitterSpaces" and
  // "x.com:broadcast" both give "twitter", and "generic" gives "web".
  const Case cases[] = {{"https://mirror.example/x", "Youtube:tab", "youtube"},
                        {"https://mirror.example/x", "generic", "web"},
                        {"https://mirror.example/x", "x.com:broadcast", "twitter"},
                        {"https://mirror.example/x", "TwitterSpaces", "twitter"},
                        {"https://vimeo.com/1", "generic", "vimeo"},
                        {"", "SoundcloudSet", "soundcloud"}};
  for (const auto& c : cases)
    EXPECT_EQ(run(c.url, Json{{"extractor", c.extractor}})["platform"], c.platform) << c.extractor;
}

TEST_F(Summary, FlatListingTotalsTheKnownDurations) {
  SummaryOptions listing;
  listing.is_playlist_url = true;
  // The blank line is skipped. The line that is not JSON still counts towards the 3 items, while
  // only the two parsed lines become entries. The durations add up to 60 + 30 = 90.
  std::string four =
      R"({"url": "https://a/1", "duration": 60, "playlist_title": "List", "playlist_uploader": "Up", "thumbnails": [{"url": "https://t/1"}]})"
      "\n\n"
      "not json\n"
      R"({"url": "https://a/2", "duration": 30, "thumbnails": [{"url": "ftp://t/2"}]})";
  Json record = run("https://a.example/playlist?list=1", four, listing);
  EXPECT_EQ(keys_of(record), video_info_success_keys());
  EXPECT_EQ(record["is_playlist"], true);
  EXPECT_EQ(record["count"], 3);
  EXPECT_EQ(record["total_duration"], 90.0);
  // Completeness is judged on the parsed entries, so the unreadable line does not clear this flag.
  // A parsed entry with a null duration does, as the next listing shows.
  EXPECT_EQ(record["total_duration_complete"], true);
  EXPECT_EQ(record["title"], "List");
  EXPECT_EQ(record["uploader"], "Up");
  // Only the https address is kept; the ftp one is dropped.
  EXPECT_EQ(record["thumbnails"], (Json{"https://t/1"}));
  EXPECT_EQ(record["thumbnail"], "https://t/1");
  ASSERT_EQ(record["entries"].size(), 2u);
  EXPECT_EQ(record["entries"][1]["url"], "https://a/2");
  EXPECT_EQ(to_page_json(record["duration"]), "0.0");
  EXPECT_EQ(record["specs"], Json::array());
  EXPECT_EQ(record["fps"], 0);

  std::string gap =
      "{\"url\": \"https://a/1\", \"duration\": 60}\n{\"url\": \"https://a/2\", \"duration\": null}\n"
      "{\"url\": \"https://a/3\", \"duration\": 30}";
  Json partial = run("https://a.example/playlist", gap, listing);
  EXPECT_EQ(partial["total_duration"], 90.0);
  EXPECT_EQ(partial["total_duration_complete"], false);

  Json none =
      run("https://a.example/playlist", std::string("{\"url\": \"https://a/1\"}\n{\"url\": \"https://a/2\"}"), listing);
  // With no known duration the total is 0.0, and the flag tells the page not to read that as a
  // real length.
  EXPECT_EQ(to_page_json(none["total_duration"]), "0.0");
  EXPECT_EQ(none["total_duration_complete"], false);
}

TEST_F(Summary, PlaylistObjectTakesThumbnailsOfItsFirstEntries) {
  // A null title falls back to playlist_title, and the channel serves as uploader when none is
  // given.
  Json playlist{{"_type", "playlist"},
                {"title", nullptr},
                {"playlist_title", "Fallback"},
                {"channel", "Chan"},
                {"entries",
                 {{{"thumbnail", "https://t/1"}, {"duration", 10}},
                  nullptr,
                  {{"thumbnails", {{{"url", "https://t/3"}}, {{"url", "https://t/3b"}}}}, {"duration", 5.5}},
                  {{"thumbnail", "https://t/4"}, {"duration", 1}}}}};
  Json record = run("https://a.example/sets/x", playlist);
  EXPECT_EQ(record["is_playlist"], true);
  EXPECT_EQ(record["title"], "Fallback");
  EXPECT_EQ(record["uploader"], "Chan");
  // The null entry still counts as one of the four, and it is also what makes the total duration
  // incomplete: 10 + 5.5 + 1 = 16.5 with one length unknown.
  EXPECT_EQ(record["count"], 4);
  // The null entry uses up one of the first three places, so the fourth entry's thumbnail is not
  // reached. An entry takes the first of its thumbnails, where a single item takes the last.
  EXPECT_EQ(record["thumbnails"], (Json{"https://t/1", "https://t/3"}));
  EXPECT_EQ(record["entries"], Json::array());
  EXPECT_EQ(record["total_duration"], 16.5);
  EXPECT_EQ(record["total_duration_complete"], false);
}

TEST_F(Summary, InstagramTitlesComeFromTheCaptionOrTheAccountAndDate) {
  test::ScopedEnv utc("TZ", "UTC");
  // The timestamp is written in local time. tzset() makes the C library read the changed TZ,
  // without which the expected midnight would depend on the machine.
  tzset();
  const std::string post = "https://www.instagram.com/p/ABC/";
  std::string caption;
  for (int i = 0; i < 30; ++i) caption += "wordy text ";  // 330 characters
  // A long caption is cut to 119 characters plus an ellipsis, 120 in all, and the two leading
  // spaces are stripped before counting. The result then goes through the general title cleaning
  // with its own limit of 80.
  std::string cut = caption.substr(0, 119);
  while (cut.back() == ' ') cut.pop_back();
  EXPECT_EQ(run(post, Json{{"title", "Video by someone"}, {"description", "  " + caption}})["title"],
            clean_post_title(cut + "\u2026", std::nullopt, nullptr, nullptr, 80, true, "instagram").value());

  struct Case {
    std::string url;
    Json info;
    const char* title;
  };
  // 1740787200 is midnight UTC on 1 March 2025. A fraction of a second is dropped, and a story
  // link adds the word "Story". Without a timestamp the upload date is used alone. A timestamp
  // given as text and a seven-digit date are both ignored, which leaves just the account. With no
  // account named, the title stays as it was.
  const Case cases[] = {
      {post,
       {{"title", "Video by someone"}, {"uploader", "someone"}, {"timestamp", 1740787200}},
       "someone - 2025-03-01 00-00-00"},
      {"https://www.instagram.com/stories/someone/1/",
       {{"title", "VIDEO BY someone"}, {"channel", "someone"}, {"timestamp", 1740787200.9}},
       "someone - Story 2025-03-01 00-00-00"},
      {post,
       {{"title", "Video by someone"}, {"uploader", "someone"}, {"upload_date", "20250301"}},
       "someone - 2025-03-01"},
      {post,
       {{"title", "Video by someone"},
        {"uploader", "someone"},
        {"timestamp", "1740787200"},
        {"upload_date", "2025031"}},
       "someone"},
      {post, {{"title", "Video by #someone"}, {"timestamp", 1740787200}}, "Video by #someone"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.url, c.info)["title"], c.title) << c.info;
}

TEST_F(Summary, XPostWhoseOnlyVideoIsBorrowedIsAnImagePost) {
  // The "amplify_video" path in the only format's address is what sets off the gallery probe for
  // an X post.
  Json line{{"title", "post"}, {"formats", {{{"url", "https://video.twimg.com/amplify_video/1/vid.mp4"}}}}};
  const std::string url = "https://x.com/someone/status/1";
  SummaryOptions options;
  options.cookies_txt = "jar";

  // Two images and no video of its own: the video found by yt-dlp is taken as borrowed and the
  // post is reported as images. The probe's answer travels with the failure, so the page has the
  // preview at hand.
  preview = Json{{"ok", true}, {"imageCount", 2}, {"videoCount", 0}};
  Json borrowed = run(url, line, options);
  EXPECT_EQ(to_page_json(borrowed),
            "{\"ok\": false, \"error\": \"" + std::string(kVideoInfoBorrowedVideoError) +
                "\", \"title\": \"\", \"thumbnail\": \"\", \"thumbnails\": [], \"is_playlist\": false, \"platform\": "
                "\"web\", \"count\": 0, \"duration\": 0.0, \"looksLikeImageGallery\": true, \"galleryPreview\": "
                "{\"ok\": true, \"imageCount\": 2, \"videoCount\": 0}}");
  // The probe is given the caller's cookies as well as the link.
  EXPECT_EQ(previews, (std::vector<Json>{{url, "jar"}}));
  EXPECT_EQ(log, (std::vector<std::string>{"[Video Info] amplify_video only for " + url +
                                           ": gallery-dl probe ok=True videoCount=0 -> borrowed video"}));

  // A failed probe cannot show that the video belongs to the post, so the answer is the same as
  // for a count of zero.
  preview = Json{{"ok", false}, {"error", "Timeout"}};
  EXPECT_EQ(run(url, line)["looksLikeImageGallery"], true);
  EXPECT_EQ(log.back(), "[Video Info] amplify_video only for " + url +
                            ": gallery-dl probe ok=False videoCount=None -> borrowed video");

  preview = Json{{"ok", true}, {"imageCount", 0}, {"videoCount", 1}};
  Json own = run(url, line);
  EXPECT_EQ(own["ok"], true);
  // When the post does have its own video, the record succeeds and still carries the probe's
  // answer.
  EXPECT_EQ(own["galleryPreview"], preview);
  EXPECT_EQ(log.back(),
            "[Video Info] amplify_video only for " + url + ": gallery-dl probe ok=True videoCount=1 -> own video");

  // Neither post test runs for an item of a multi-item post.
  size_t asked = previews.size();
  SummaryOptions item;
  // Index 1 would pick the same line anyway. What matters is that an index is set at all, which
  // leaves the number of probes unchanged.
  item.playlist_item_index = 1;
  EXPECT_EQ(run(url, line, item)["ok"], true);
  EXPECT_EQ(previews.size(), asked);
}

TEST_F(Summary, PostWhoseMediaLiesOnAnotherSiteIsAnImagePost) {
  // The link asked for is on one site while webpage_url names another. The same line is accepted
  // at the end, where both are on YouTube.
  Json line{{"title", "post"}, {"webpage_url", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}};
  Json record = run("https://www.reddit.com/r/x/comments/1/y/", line);
  EXPECT_EQ(record["error"], kVideoInfoForeignMediaError);
  EXPECT_EQ(record["looksLikeImageGallery"], true);
  // This refusal rests on the two addresses alone, so there is no preview to attach.
  EXPECT_FALSE(record.contains("galleryPreview"));
  EXPECT_EQ(run("https://www.youtube.com/watch?v=dQw4w9WgXcQ", line)["ok"], true);
}

}  // namespace
}  // namespace vesk

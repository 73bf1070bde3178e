/*
 * Checks the listing of a file's subtitle tracks and the gathering of subtitle languages over a
 * selection of files. Streams become labelled tracks; a selection text is split into paths, a
 * lister is run on them by up to four workers, and the text track languages of the results are
 * merged into one list without repeats. Order matters throughout: tracks follow the streams, and
 * languages follow the selection, not the moment a worker finishes. A file that fails adds no
 * languages and does not stop the others.
 */
#include "app/info/labels/subtitle_tracks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk {
namespace {

// Gives each stream the index 2, so the track indexes 0 to 4 expected below must come from the
// position among the streams passed in.
Json sub(const char* codec, const Json& tags = Json::object(), const Json& disposition = Json::object()) {
  return Json{
      {"index", 2}, {"codec_name", codec}, {"codec_type", "subtitle"}, {"tags", tags}, {"disposition", disposition}};
}

TEST(SubtitleTracksOfStreams, LabelsIndexesAndTextFlags) {
  Json streams = Json::array({
      sub("subrip", {{"language", "eng"}, {"title", " SDH "}}, {{"default", 0}, {"forced", 1}}),
      sub("ass", {{"language", "und"}}, {{"default", 1}, {"forced", 0}}),
      sub("HDMV_PGS_SUBTITLE", {{"language", "xho"}}),
      sub("dvd_subtitle", {{"language", "JPN"}, {"title", "Signs"}}),
      Json{{"codec_type", "subtitle"}},
  });
  auto tracks = subtitle_tracks_of_streams(streams);
  ASSERT_EQ(tracks.size(), 5u);
  // The three flags at the end are text, default and forced, in that order. Forced is added to the
  // label; default, set on the next track, is not.
  EXPECT_EQ(tracks[0], (SubtitleTrack{0, "English \u00B7 SDH \u00B7 Forced", "eng", "subrip", true, false, true}));
  // "und" has no name and there is no title, so the label falls back to the index plus one. The
  // language field still holds the code.
  EXPECT_EQ(tracks[1], (SubtitleTrack{1, "Track 2", "und", "ass", true, true, false}));
  EXPECT_EQ(tracks[2], (SubtitleTrack{2, "xho", "xho", "hdmv_pgs_subtitle", false, false, false}));
  // The code is matched whatever its case but stored as given, whereas the codec of the track
  // above is lower-cased.
  EXPECT_EQ(tracks[3], (SubtitleTrack{3, "Japanese \u00B7 Signs", "JPN", "dvd_subtitle", false, false, false}));
  EXPECT_EQ(tracks[4], (SubtitleTrack{4, "Track 5", "", "", false, false, false}));
  EXPECT_EQ(Json(tracks[0]).dump(),
            "{\"index\":0,\"label\":\"English \u00B7 SDH \u00B7 Forced\",\"language\":\"eng\",\"codec\":\"subrip\","
            "\"text\":true,\"default\":false,\"forced\":true}");
  // Input that is not an array, or an entry that is not an object, throws, unlike a subtitle
  // stream with its fields missing, which becomes a track.
  EXPECT_THROW(subtitle_tracks_of_streams(Json{{"streams", 1}}), std::runtime_error);
  EXPECT_THROW(subtitle_tracks_of_streams(Json::array({1})), std::runtime_error);
}

TEST(MediaInfoSubtitleFormat, NamesUsersKnow) {
  EXPECT_EQ(media_info_subtitle_format("SUBRIP"), "SRT");
  EXPECT_EQ(media_info_subtitle_format("hdmv_pgs_subtitle"), "PGS");
  EXPECT_EQ(media_info_subtitle_format("mov_text"), "Timed Text");
  EXPECT_EQ(media_info_subtitle_format("dvd_subtitle"), "VobSub");
  EXPECT_EQ(media_info_subtitle_format("arib_caption"), "ARIB");
  EXPECT_EQ(media_info_subtitle_format("pjs"), "PJS");
  EXPECT_EQ(media_info_subtitle_format("vtt"), "VTT");
  EXPECT_EQ(media_info_subtitle_format(""), "Unknown");
  EXPECT_EQ(media_info_subtitle_format(nullptr), "Unknown");
}

TEST(SelectionEntries, SplitsOnTheSeparatorAndDropsBlankEntries) {
  EXPECT_EQ(selection_entries(Json("/a.mkv|MULTI|  |MULTI|/b.mkv")), (std::vector<std::string>{"/a.mkv", "/b.mkv"}));
  // Blanks decide whether an entry is dropped but are not trimmed from one that stays, since a
  // path may begin with a space.
  EXPECT_EQ(selection_entries(Json(" /a.mkv")), (std::vector<std::string>{" /a.mkv"}));  // kept unchanged
  EXPECT_TRUE(selection_entries(Json("   |MULTI| ")).empty());
  EXPECT_TRUE(selection_entries(nullptr).empty());
}

TEST(SubtitleLanguageUnion, TextTracksOnlyEachCodeOnceInOrder) {
  auto listing = [](std::vector<std::pair<const char*, bool>> tracks) {
    Json list = Json::array();
    for (auto [language, text] : tracks) list.push_back({{"language", language}, {"text", text}});
    return Json{{"ok", true}, {"tracks", list}};
  };
  // ENG and " eng " become one code after trimming and lower-casing. jpn is dropped as it is no
  // text track, and the empty code is dropped too. "und" is kept, and listings that failed or hold
  // no tracks add nothing.
  std::vector<Json> listings = {listing({{"ENG", true}, {"jpn", false}, {"", true}}),
                                Json{{"ok", false}, {"error", "File not found"}, {"tracks", Json::array()}},
                                listing({{" eng ", true}, {"und", true}, {"fre", true}}), Json::object()};
  EXPECT_EQ(subtitle_language_union(listings), Json::array({"eng", "und", "fre"}));
}

TEST(SelectionSubtitleLanguages, FourWorkersResultsInSelectionOrder) {
  std::mutex lock;
  std::condition_variable changed;
  int running = 0, peak = 0;
  // Runs on several threads at once, so the counters are touched under the lock, while the sleep
  // is outside it to let the runs overlap.
  auto lister = [&](const Json& path) {
    std::string name = path.get<std::string>();
    {
      std::unique_lock guard(lock);
      // The wait below tests peak, not running, because peak does not fall again: a thread that
      // wakes after another has finished still sees 4. With fewer workers the wait ends after 5
      // seconds and the check of peak fails instead of the test hanging.
      peak = std::max(peak, ++running);
      changed.notify_all();
      // The first four runs overlap: each waits until four are running.
      if (name <= "/4") changed.wait_for(guard, std::chrono::seconds(5), [&] { return peak >= 4; });
    }
    // The first files finish last.
    std::this_thread::sleep_for(std::chrono::milliseconds(name == "/1" ? 80 : name == "/2" ? 40 : 0));
    {
      std::lock_guard guard(lock);
      --running;
    }
    // Thrown after running has been lowered, so the failed run is not counted as active.
    if (name == "/3") throw std::runtime_error("unreadable");
    return Json{{"ok", true}, {"tracks", {{{"language", "l" + name.substr(1)}, {"text", true}}}}};
  };
  Json selection = "/1|MULTI|/2|MULTI|/3|MULTI|/4|MULTI|/5|MULTI|/6";
  // l3 is missing because its run threw. l1 comes first although its run sleeps longest, so
  // results are put back in selection order.
  EXPECT_EQ(selection_subtitle_languages(selection, lister), Json::array({"l1", "l2", "l4", "l5", "l6"}));
  EXPECT_EQ(peak, 4);
  int calls = 0;
  EXPECT_EQ(selection_subtitle_languages(Json(" |MULTI| "),
                                         [&](const Json&) {
                                           ++calls;
                                           return Json();
                                         }),
            Json::array());
  // A selection of blank entries gives an empty array without calling the lister.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vesk

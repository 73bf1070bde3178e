// The subtitle commands as the page calls them, on clips made with ffmpeg.
#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/subtitle_media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

TEST(BackendMediaStreams, ListSubtitleTracksOfAMatroskaClip) {
  test::TempDir dir;
  auto clip = dir / "movie.mkv";
  // The tracks cover the parts of a label: a title with spaces to trim and a forced flag, a track
  // with neither language nor title that falls back to its position counted from 1, and a language
  // code that is shown as it stands.
  test::make_subtitled_clip(clip, {{"eng", " SDH ", test::kForcedTrack}, {}, {"xho", "Signs"}});
  Backend backend;
  Json result = dispatch_command(backend, "list_subtitle_tracks", Json::array({clip.string()}));
  EXPECT_EQ(result, Json::parse(R"({"ok": true, "tracks": [
      {"index": 0, "label": "English \u00b7 SDH \u00b7 Forced", "language": "eng", "codec": "subrip",
       "text": true, "default": false, "forced": true},
      {"index": 1, "label": "Track 2", "language": "", "codec": "subrip", "text": true, "default": false,
       "forced": false},
      {"index": 2, "label": "xho \u00b7 Signs", "language": "xho", "codec": "subrip", "text": true,
       "default": false, "forced": false}]})"));
  // The failure still carries an empty tracks list, so the key is there in both answers.
  EXPECT_EQ(dispatch_command(backend, "list_subtitle_tracks", Json::array({(dir / "gone.mkv").string()})),
            Json::parse(R"({"ok": false, "error": "File not found", "tracks": []})"));
}

TEST(BackendMediaStreams, SelectionLanguagesAreTheUnionInSelectionOrder) {
  test::TempDir dir;
  test::make_subtitled_clip(dir / "a.mkv", {{"jpn"}, {"ENG"}});
  test::make_subtitled_clip(dir / "b.mp4", {{"fre"}, {"eng"}});
  test::make_subtitled_clip(dir / "c.mkv", {{"ger"}, {}, {"jpn"}});
  // The selection also holds a missing file and a blank entry. Both are passed over without
  // spoiling the answer for the others.
  std::string selection = (dir / "a.mkv").string() + "|MULTI|" + (dir / "missing.mkv").string() + "|MULTI|" +
                          (dir / "b.mp4").string() + "|MULTI| |MULTI|" + (dir / "c.mkv").string();
  Backend backend;
  // a.mkv gives jpn and then ENG, lowered to eng; b.mp4 adds fre, and its eng is already known;
  // c.mkv adds ger, while its track without a language and its second jpn add nothing.
  EXPECT_EQ(dispatch_command(backend, "list_selection_subtitle_languages", Json::array({selection})),
            Json::array({"jpn", "eng", "fre", "ger"}));
  EXPECT_EQ(dispatch_command(backend, "list_selection_subtitle_languages", Json::array({nullptr})), Json::array());
}

}  // namespace
}  // namespace vesk

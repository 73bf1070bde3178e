// The local file record from the real ffprobe, on media made with ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "app/info/local/local_file_info.h"
#include "app/info/local/thumbnails.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class LocalFileInfoE2E : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    test::make_test_clip(*dir_ / "clip.final.mp4", 1.0, 320, 240);
    test::ffmpeg_generate(*dir_ / "vp9.webm", {"-f", "lavfi", "-i", "testsrc=d=0.4:s=64x48:r=30000/1001", "-f", "lavfi",
                                               "-i", "sine=d=0.4:sample_rate=48000", "-c:v", "libvpx-vp9", "-deadline",
                                               "realtime", "-c:a", "libopus", "-shortest"});
    test::ffmpeg_generate(*dir_ / "tone.flac", {"-f", "lavfi", "-i", "sine=d=0.3:sample_rate=22050"});
    // Two files whose middle holds no picture: a seek there ends with 0
    // having written nothing. Ten seconds of sound with one cover picture,
    // and one second of video under ten seconds of sound.
    test::make_song_with_cover(*dir_ / "song.mp3", 10, 300, 300);
    test::ffmpeg_generate(*dir_ / "short_video.mp4", {"-f", "lavfi", "-i", "testsrc=d=1:s=320x240", "-f", "lavfi", "-i",
                                                      "sine=d=10", "-c:v", "libx264", "-c:a", "aac"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const char* name) { return (*dir_ / name).string(); }
  static test::TempDir* dir_;
};
test::TempDir* LocalFileInfoE2E::dir_ = nullptr;

TEST_F(LocalFileInfoE2E, VideoWithSound) {
  Json info = get_local_file_info(path("clip.final.mp4"));
  ASSERT_TRUE(info["ok"]) << info.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "title", "thumbnail", "thumbnails", "is_playlist", "platform",
                                            "count", "duration", "specs", "subtitles", "width", "height", "fps",
                                            "vcodec", "acodec", "sample_rate", "pix_fmt", "alpha", "channels"}));
  EXPECT_EQ(info["title"], "clip.final");
  EXPECT_EQ(info["platform"], "file");
  EXPECT_EQ(info["vcodec"], "h264");
  EXPECT_EQ(info["acodec"], "aac");
  EXPECT_EQ(info["pix_fmt"], "yuv420p");
  EXPECT_EQ(info["width"], 320);
  EXPECT_EQ(info["height"], 240);
  EXPECT_EQ(info["fps"], 25.0);
  EXPECT_EQ(info["sample_rate"], 44100);
  EXPECT_EQ(info["channels"], 1);
  EXPECT_EQ(info["alpha"], false);
  EXPECT_NEAR(info["duration"].get<double>(), 1.0, 0.1);
  EXPECT_EQ(info["specs"][0], "H.264");
  EXPECT_EQ(info["specs"][1], "240p");
  EXPECT_EQ(info["specs"][2], "25fps");
  EXPECT_EQ(info["specs"][3], "AAC");
  EXPECT_EQ(info["specs"].back(), "44kHz");
}

// A seek to the middle that writes nothing is tried again from the start:
// the card at 0 s (a one-second video under ten seconds of sound), the
// thumbnail command without a seek (that video, and a song's cover, which a
// seek to 0 passes too).
TEST_F(LocalFileInfoE2E, AMiddleWithoutAPictureIsTriedFromTheStart) {
  Json card = get_local_file_info(path("short_video.mp4"));
  EXPECT_EQ(card["duration"], 10.0) << card.dump().substr(0, 300);
  EXPECT_TRUE(card["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"))
      << card.dump().substr(0, 300);
  for (const char* name : {"short_video.mp4", "song.mp3"}) {
    Json thumb = generate_thumbnail(path(name));
    EXPECT_EQ(thumb["ok"], true) << name << " " << thumb.dump().substr(0, 300);
    EXPECT_TRUE(thumb.value("thumbnail", "").starts_with("data:image/jpeg;base64,/9j/")) << name;
  }
}

// A still photo has one frame, which any seek into its image pipe loses
// ("-ss 0" too, once the file is more than a few kilobytes).
TEST_F(LocalFileInfoE2E, APhotoHasItsPictureOnTheCard) {
  test::ffmpeg_generate(*dir_ / "photo.jpg", {"-f", "lavfi", "-i", "testsrc=s=640x480", "-frames:v", "1"});
  Json card = get_local_file_info(path("photo.jpg"));
  EXPECT_EQ(card["width"], 640);
  EXPECT_TRUE(card["thumbnail"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"))
      << card.dump().substr(0, 300);
}

TEST_F(LocalFileInfoE2E, OtherCodecs) {
  Json vp9 = get_local_file_info(path("vp9.webm"));
  EXPECT_EQ(vp9["vcodec"], "vp9");
  EXPECT_EQ(vp9["acodec"], "opus");
  EXPECT_EQ(vp9["fps"], 29.97);
  EXPECT_EQ(vp9["specs"][0], "VP9");
  EXPECT_EQ(vp9["specs"][2], "29.97fps");
  EXPECT_EQ(vp9["specs"][3], "Opus");

  Json flac = get_local_file_info(path("tone.flac"));
  EXPECT_EQ(flac["vcodec"], "");
  EXPECT_EQ(flac["acodec"], "flac");
  EXPECT_EQ(flac["width"], 0);
  EXPECT_EQ(flac["specs"].back(), "22kHz");
}

// A picture ffmpeg refuses (newer releases refuse frames with invalid colour
// tags) is taken again at the same place through the colour repair: one
// more run, not a run from the start as well. The stand-in refuses every
// run whose filter chain does not begin with the repair and hands the
// others to the real ffmpeg.
TEST_F(LocalFileInfoE2E, ARefusedPictureIsRepairedAtItsOwnSeek) {
  test::TempDir tools;
  const fs::path runs = tools / "runs.jsonl";
  const fs::path ffmpeg = tools / "ffmpeg";
  test::write_file(ffmpeg, "#!/usr/bin/python3\nimport json, os, sys\nargs = sys.argv[1:]\nwith open(" +
                               Json(runs.string()).dump() +
                               ", 'a') as log:\n    log.write(json.dumps(args) + '\\n')\n"
                               "if not args[args.index('-vf') + 1].startswith('setparams='):\n"
                               "    sys.stderr.write('refused\\n')\n    sys.exit(1)\n"
                               "os.execv('/usr/bin/ffmpeg', ['ffmpeg'] + args)\n");
  ::chmod(ffmpeg.c_str(), 0755);
  ThumbnailOptions options;
  options.ffmpeg = ffmpeg.string();
  options.colour_fix = [](const fs::path&) { return std::string("setparams=colorspace=bt709"); };
  // The command lines run since the last call, as (seek, filter chain).
  auto taken = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(test::read_file(runs));
    for (std::string line; std::getline(lines, line);) {
      Json args = Json::parse(line);
      auto after = [&](const char* option) {
        for (size_t i = 0; i + 1 < args.size(); ++i)
          if (args[i] == option) return args[i + 1].get<std::string>();
        return std::string("none");
      };
      out.emplace_back(after("-ss"), after("-vf"));
    }
    fs::remove(runs);
    return out;
  };
  const std::string scale(kThumbnailScaleFilter);
  const std::string repaired = "setparams=colorspace=bt709," + scale;

  Json thumb = generate_thumbnail(path("clip.final.mp4"), options);
  EXPECT_EQ(thumb["ok"], true) << thumb.dump().substr(0, 300);
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{"0.5", scale}, {"0.5", repaired}}));

  Json card = get_local_file_info(path("clip.final.mp4"), {}, options);
  EXPECT_TRUE(card.value("thumbnail", "").starts_with("data:image/jpeg;base64,")) << card.dump().substr(0, 300);
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{"0.5", scale}, {"0.5", repaired}}));

  // A video of unknown length (a bare stream) is tried at 3 s, then from
  // the start, and repaired there: its one second holds no frame at 3 s.
  test::ffmpeg_generate(tools / "bare.m2v",
                        {"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=25", "-c:v", "mpeg2video", "-f", "mpeg2video"});
  Json bare = get_local_file_info((tools / "bare.m2v").string(), {}, options);
  EXPECT_EQ(bare["duration"], 0.0);
  EXPECT_TRUE(bare.value("thumbnail", "").starts_with("data:image/jpeg;base64,")) << bare.dump().substr(0, 300);
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{"3.0", scale}, {"0", scale}, {"0", repaired}}));

  // A still picture has no seek to give up: it is repaired as it was taken.
  test::ffmpeg_generate(*dir_ / "still.jpg", {"-f", "lavfi", "-i", "testsrc=s=64x48", "-frames:v", "1"});
  Json still = get_local_file_info(path("still.jpg"), {}, options);
  EXPECT_TRUE(still.value("thumbnail", "").starts_with("data:image/jpeg;base64,")) << still.dump().substr(0, 300);
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{"none", scale}, {"none", repaired}}));
}

TEST_F(LocalFileInfoE2E, Failures) {
  EXPECT_EQ(get_local_file_info(path("missing.mp4")).dump(),
            R"({"ok":false,"error":"File not found","title":"","thumbnail":"","duration":0.0,"specs":[]})");
  test::write_file(*dir_ / "text.mp4", "not media at all");
  Json bad = get_local_file_info(path("text.mp4"));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_FALSE(bad["error"].get<std::string>().empty());

  fs::path hang = *dir_ / "ffprobe-hang";
  test::write_file(hang, "#!/bin/sh\nsleep 30\n");
  ::chmod(hang.c_str(), 0755);
  Json slow = get_local_file_info(path("clip.final.mp4"), {hang.string(), std::chrono::milliseconds(1500)});
  EXPECT_EQ(
      slow.dump(),
      R"({"ok":false,"timeout":true,"error":"Reading this file took more than 1 s","title":"","thumbnail":"","duration":0.0,"specs":[]})");

  // ffprobe's last line of error is the answer's, bytes that are no UTF-8
  // replaced: the page gets text it can show.
  fs::path garbled = *dir_ / "ffprobe-garbled";
  test::write_file(garbled, "#!/bin/sh\nprintf 'first line\\nbad \\377\\376 name\\n' >&2\nexit 1\n");
  ::chmod(garbled.c_str(), 0755);
  Json refused = get_local_file_info(path("clip.final.mp4"), {garbled.string()});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused.value("error", ""), "bad \xEF\xBF\xBD\xEF\xBF\xBD name");

  // No ffprobe: a record with the title only.
  Json none = get_local_file_info(path("clip.final.mp4"), {(*dir_ / "no-ffprobe").string()});
  EXPECT_EQ(none["ok"], true);
  EXPECT_EQ(none["vcodec"], "");
}

TEST(LocalFileTitle, Extensions) {
  EXPECT_EQ(local_file_title("/a/clip.final.mp4"), "clip.final");
  EXPECT_EQ(local_file_title("a..b"), "a.");
  EXPECT_EQ(local_file_title(".hidden"), ".hidden");
  EXPECT_EQ(local_file_title("..hidden"), "..hidden");
  EXPECT_EQ(local_file_title("name"), "name");
  EXPECT_EQ(local_file_title("name."), "name");
}

}  // namespace
}  // namespace vesk

// Subtitle probing and rewriting against the real ffprobe and ffmpeg, on a
// Matroska file made at test time with three tagged text tracks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/folders.h"
#include "app/sites/subtitle_sidecar.h"
#include "app/sites/subtitle_streams.h"
#include "platform/process.h"
#include "tests/support/media.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using test::read_file;
using test::write_file;
const std::string P(kSubtitleLanguageMapPrefix);

class SubtitlesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    write_file(*dir_ / "eng.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello there\n\n");
    write_file(*dir_ / "fre.srt", "1\n00:00:00,000 --> 00:00:01,000\nBonjour\n\n");
    write_file(*dir_ / "ass.srt", "1\n00:00:00,000 --> 00:00:01,000\nStyled line\n\n");
    // clang-format off
    test::ffmpeg_generate(*dir_ / "in.mkv",
                          {"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=5", "-i", (*dir_ / "eng.srt").string(),
                           "-i", (*dir_ / "fre.srt").string(), "-i", (*dir_ / "ass.srt").string(), "-map", "0",
                           "-map", "1", "-map", "2", "-map", "3", "-c:v", "libx264", "-preset", "ultrafast",
                           "-c:s:0", "srt", "-c:s:1", "srt", "-c:s:2", "ass", "-metadata:s:s:0", "language=eng",
                           "-metadata:s:s:1", "language=FRE", "-metadata:s:s:2", "language=fre"});
    // clang-format on
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    AppFolders folders;
    folders.base_dir = dir_->path();
    set_app_folders(folders);
  }
  void TearDown() override { set_app_folders({}); }

  static std::string input() { return (*dir_ / "in.mkv").string(); }
  static std::string out(const std::string& name) { return (work_.path() / name).string(); }

  // Runs ffmpeg over arguments prepared the way the job engine prepares them.
  static void run_ffmpeg(Args args) {
    args = expand_subtitle_sidecar(args, subtitle_streams(input()));
    args = resolve_subtitle_language_maps(args, subtitle_stream_languages(input()));
    Args argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = process::run_capture(argv, std::chrono::seconds(60));
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }

  static test::TempDir* dir_;
  static inline test::TempDir work_;
};

test::TempDir* SubtitlesE2E::dir_ = nullptr;

TEST_F(SubtitlesE2E, ProbesTheRealFile) {
  EXPECT_EQ(subtitle_streams(input()),
            (std::vector<SubtitleStreamEntry>{{1, "subrip", "eng"}, {2, "subrip", "fre"}, {3, "ass", "fre"}}));
  EXPECT_EQ(subtitle_stream_languages(input()), (Args{"eng", "FRE", "fre"}));
  EXPECT_TRUE(subtitle_streams((*dir_ / "missing.mkv").string()).empty());
  EXPECT_TRUE(subtitle_streams((*dir_ / "eng.srt").string()).size() == 1);  // an SRT file is one text stream
  EXPECT_TRUE(subtitle_stream_languages((*dir_ / "missing.mkv").string()).empty());
}

TEST_F(SubtitlesE2E, MissingOrFailingProbeGivesNothing) {
  test::TempDir bin;
  {
    test::ScopedEnv path("PATH", bin.path().string());
    EXPECT_TRUE(subtitle_streams(input()).empty());
    EXPECT_TRUE(subtitle_stream_languages(input()).empty());
  }
  // Output is read whatever the exit status.
  write_file(bin / "ffprobe", "#!/bin/sh\necho '7,subrip,ger'\necho 'broken' >&2\nexit 3\n");
  ::chmod((bin / "ffprobe").c_str(), 0755);
  test::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  EXPECT_EQ(subtitle_streams(input()), (std::vector<SubtitleStreamEntry>{{7, "subrip", "ger"}}));
}

TEST_F(SubtitlesE2E, SideFilePerTextTrack) {
  run_ffmpeg(
      {"-i", input(), "-map", "0:v", "-c:v", "copy", out("all.mkv"), "-map", "0:s?", "-c:s", "srt", out("all.srt")});
  EXPECT_TRUE(fs::exists(out("all.mkv")));
  EXPECT_NE(read_file(out("all.eng.srt")).find("Hello there"), std::string::npos);
  EXPECT_NE(read_file(out("all.fre.srt")).find("Bonjour"), std::string::npos);
  EXPECT_NE(read_file(out("all.fre.3.srt")).find("Styled line"), std::string::npos);
  EXPECT_FALSE(fs::exists(out("all.srt")));

  run_ffmpeg({"-i", input(), "-map", "0:v", "-c:v", "copy", out("one.mkv"), "-map", P + "eng?", "-c:s", "srt",
              out("One.SRT")});
  EXPECT_NE(read_file(out("One.srt")).find("Hello there"), std::string::npos);

  // A language the file lacks falls back to every text track.
  run_ffmpeg({"-i", input(), "-map", "0:v", "-c:v", "copy", out("ger.mkv"), "-map", P + "ger?", "-c:s", "srt",
              out("ger.srt")});
  for (const char* name : {"ger.eng.srt", "ger.fre.srt", "ger.fre.3.srt"}) EXPECT_TRUE(fs::exists(out(name))) << name;
}

TEST_F(SubtitlesE2E, LanguageMapsOfTheVideoOutput) {
  run_ffmpeg({"-i", input(), "-map", "0:v", "-map", P + "ger?", "-map", P + "jpn?", "-c", "copy", out("fallback.mkv")});
  EXPECT_EQ(subtitle_streams(out("fallback.mkv")).size(), 3u);
  run_ffmpeg({"-i", input(), "-map", "0:v", "-map", P + "fre?", "-c", "copy", out("fre.mkv")});
  // Both spellings of the language ("FRE" and "fre") are kept.
  auto kept = subtitle_streams(out("fre.mkv"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].codec, "subrip");
  EXPECT_EQ(kept[1].codec, "ass");
}

}  // namespace
}  // namespace vesk

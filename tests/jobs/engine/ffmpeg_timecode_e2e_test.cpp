// Output folders and source timecodes of ffmpeg commands, with the real
// ffprobe on clips made with ffmpeg's "-timecode".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/jobs/engine/ffmpeg_timecode.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

// The clips are made once and shared through the static dir_, so a test may add files beside them
// but must not change them. dir_ is a pointer so that the folder can be made and removed by the
// suite's own set-up and tear-down.
class FfmpegTimecodeE2E : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    auto clip = [](const fs::path& out, std::vector<std::string> extra) {
      std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=d=0.4:s=64x48:r=25", "-c:v", "mpeg4"};
      // The extra arguments follow the input, so "-r" and "-timecode" apply to the clip being
      // written and not to the test source.
      args.insert(args.end(), extra.begin(), extra.end());
      test::ffmpeg_generate(out, args);
    };
    clip(*dir_ / "tc.mov", {"-timecode", "01:02:03:04"});
    // The ";" marks a drop-frame timecode, which ffmpeg accepts at rates such as 30000/1001 but
    // not at the source's 25 frames per second.
    clip(*dir_ / "drop.mov", {"-r", "30000/1001", "-timecode", "10:00:00;02"});
    clip(*dir_ / "plain.mov", {});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string in(const char* name) { return (*dir_ / name).string(); }
  static test::TempDir* dir_;
};
test::TempDir* FfmpegTimecodeE2E::dir_ = nullptr;

TEST_F(FfmpegTimecodeE2E, SourceTimecodeGoesRightBeforeTheOutput) {
  std::string cmd = "-i \"" + in("tc.mov") + "\" -c:v libx264 \"/out/a.mov\"";
  EXPECT_EQ(with_source_timecode(cmd), "-i \"" + in("tc.mov") + "\" -c:v libx264 -timecode 01:02:03:04 \"/out/a.mov\"");
  // The uppercase extension is accepted, and the two blanks after the output stay where they were.
  std::string mp4 = "-y -i \"" + in("drop.mov") + "\" -c copy \"/out/b.MP4\"  ";
  EXPECT_EQ(with_source_timecode(mp4),
            "-y -i \"" + in("drop.mov") + "\" -c copy -timecode 10:00:00;02 \"/out/b.MP4\"  ");
}

TEST_F(FfmpegTimecodeE2E, CommandsLeftAlone) {
  const std::string tc = in("tc.mov");
  // Each command breaks one condition for adding the timecode and has to come back unchanged,
  // character for character.
  const std::string cases[] = {
      "-i \"" + in("plain.mov") + "\" \"/out/a.mov\"",           // no timecode in the source
      "-i \"" + tc + "\" \"/out/a.mkv\"",                        // not MOV or MP4
      "-i \"" + tc + "\" /out/a.mov",                            // output not quoted
      "-i \"" + tc + "\" \"/out/a.mov\" -y",                     // output not last
      "-i \"" + tc + "\" -i \"" + tc + "\" \"/out/a.mov\"",      // two inputs
      "-i " + tc + " \"/out/a.mov\"",                            // input not quoted
      "-i \"/no/such/file.mov\" \"/out/a.mov\"",                 // input missing
      "-ss 3 -i \"" + tc + "\" \"/out/a.mov\"",                  // start cut
      "-i \"" + tc + "\" -timecode 00:00:00:00 \"/out/a.mov\"",  // own timecode
  };
  for (const auto& c : cases) EXPECT_EQ(with_source_timecode(c), c);
}

TEST_F(FfmpegTimecodeE2E, ProbeThatHangsOrFailsChangesNothing) {
  fs::path hang = *dir_ / "ffprobe-hang";
  test::write_file(hang, "#!/bin/sh\nsleep 30\n");
  ::chmod(hang.c_str(), 0755);
  std::string cmd = "-i \"" + in("tc.mov") + "\" \"/out/a.mov\"";
  auto start = std::chrono::steady_clock::now();
  // The script sleeps for 30 s, so returning within 10 s shows that the 400 ms limit ended the
  // wait and not the script.
  EXPECT_EQ(with_source_timecode(cmd, {hang.string(), std::chrono::milliseconds(400)}), cmd);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(with_source_timecode(cmd, {(*dir_ / "no-ffprobe").string()}), cmd);

  fs::path odd = *dir_ / "ffprobe-odd";
  // The first two lines do not have the form of a timecode and are passed over; the third is used
  // once its blanks are trimmed.
  test::write_file(odd, "#!/bin/sh\necho 2024:01:01\necho 12\necho ' 00:00:10.125 '\n");
  ::chmod(odd.c_str(), 0755);
  EXPECT_EQ(with_source_timecode(cmd, {odd.string()}),
            "-i \"" + in("tc.mov") + "\" -timecode 00:00:10.125 \"/out/a.mov\"");
}

TEST(Timecode, Form) {
  // The form is three pairs of digits joined by ":", then ":", ";" or "." and two or three digits.
  // Values are not checked against a clock, so 99 hours pass.
  for (const char* ok : {"01:02:03:04", "10:00:00;02", "00:00:10.125", "99:59:59:29"})
    EXPECT_TRUE(is_timecode(ok)) << ok;
  for (const char* no :
       {"", "1:02:03:04", "01:02:03", "01:02:03:0", "01:02:03:0456", "2024-01-01", "12", "01:02:03,04"})
    EXPECT_FALSE(is_timecode(no)) << no;
}

TEST(OutputFolder, MissingFolderOfAnAbsoluteOutputIsMade) {
  test::TempDir dir;
  // Two levels are missing and one name holds a blank, so the path must be taken whole from
  // between its quotes and made with its parents.
  fs::path deep = dir / "a b" / "c";
  EXPECT_EQ(create_missing_output_folder("-i \"in.mp4\" -c copy \"" + (deep / "out.MKV").string() + "\""),
            deep.string());
  EXPECT_TRUE(fs::is_directory(deep));
  // The folder exists now: nothing to make.
  EXPECT_EQ(create_missing_output_folder("-i in.mp4 " + (deep / "again.mp4").string()), std::nullopt);
  fs::path other = dir / "single" / "x";
  // Single quotes, an image extension and trailing blanks with a newline are accepted as well.
  EXPECT_EQ(create_missing_output_folder("-i in.mp4 '" + (other / "o.png").string() + "'  \n"), other.string());

  // In turn: no output file, an extension that is not handled, an output that is not last, a
  // relative path, and a drive path, which is not absolute here.
  const std::string untouched[] = {
      "-i in.mp4 -f null -",
      "-i in.mp4 \"" + (dir / "n" / "out.avi").string() + "\"",
      "-i in.mp4 \"" + (dir / "m" / "out.mp4").string() + "\" -y",
      "-i in.mp4 \"relative/out.mp4\"",
      "-i in.mp4 \"C:\\\\Videos\\\\out.mp4\"",
  };
  for (const auto& c : untouched) EXPECT_EQ(create_missing_output_folder(c), std::nullopt) << c;
  EXPECT_FALSE(fs::exists(dir / "n"));
  EXPECT_FALSE(fs::exists(dir / "m"));

  // A folder that cannot be made is no error.
  test::write_file(dir / "file", "x");
  // "file" is a regular file, so "file/sub" cannot be created; the result is the same as when
  // there is nothing to make.
  EXPECT_EQ(create_missing_output_folder("-i a \"" + (dir / "file" / "sub" / "o.mp4").string() + "\""), std::nullopt);
}

}  // namespace
}  // namespace vesk::jobs

/*
 * Checks the rules that decide which files belong to a job, and so may be deleted after it, and
 * which must stay. Two parts work on real folders: the stems found in a command's arguments lead
 * to temporary files, and a download's destination leads to its unfinished files. Both removers
 * return how many files they deleted, and the tests compare that count as well as what is left.
 * The other two parts only read ffmpeg arguments to find the files a command writes.
 */
#include "app/jobs/engine/job_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

TEST(TempJobStems, FindsIntermediateNames) {
  using Args = std::vector<std::string>;
  // A stem is a folder and the start of a file name. The name is cut at the first "%" or "." and
  // loses its trailing separators, so "__temp_abc_%(title)s.%(ext)s" gives "__temp_abc". The
  // prefix must open the file name, and the same stem in the same folder is listed once.
  const std::pair<Args, std::vector<TempStem>> cases[] = {
      {{"-o", "/out/__temp_abc_%(title)s.%(ext)s"}, {{"/out", "__temp_abc"}}},
      {{"-i", "__temp_x.mp4"}, {{"", "__temp_x"}}},
      {{"-o", "/out/__temp_.mp4"}, {}},      // the bare prefix stands for nothing
      {{"-o", "/out/__temp___%(id)s"}, {}},  // only separators left
      {{"-o", "/a/__temp_1.mp4", "-i", "/a/__temp_1.mkv"}, {{"/a", "__temp_1"}}},
      {{"/a/__temp_k.mp4", "/b/__temp_k.mp4"}, {{"/a", "__temp_k"}, {"/b", "__temp_k"}}},
      {{"/tmp/clip.mp4", "x__temp_y.mp4"}, {}},
      {{"/__temp_root%(ext)s"}, {{"/", "__temp_root"}}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(temp_job_stems(args), expected) << testing::PrintToString(args);
}

TEST(RemoveTempJobFiles, RemovesEveryDerivedNameAndNothingElse) {
  test::TempDir dir;
  // Brackets and a star would act as wildcards in a glob pattern; here they must be taken
  // literally.
  fs::path folder = dir / "odd [*] name";
  fs::create_directories(folder);
  for (const char* name : {"__temp_ab", "__temp_ab.f137.mp4", "__temp_ab.f313.webm.part", "__temp_ab_My title.mp4",
                           "__temp_abc.mp4", "__temp_ab1", "keep.mp4"})
    test::write_file(folder / name, "x");
  // A directory stays even when its name matches the stem.
  fs::create_directories(folder / "__temp_ab.dir");
  fs::create_directories(dir / "other");
  test::write_file(dir / "other" / "__temp_ab.mp4", "x");

  // Four files go: the bare stem and the three where "." or "_" follows it. "__temp_abc.mp4" and
  // "__temp_ab1" stay, because a letter or digit after the stem makes it another job's name. The
  // missing folder adds nothing and raises no error.
  EXPECT_EQ(remove_temp_job_files({{folder.string(), "__temp_ab"}, {(dir / "missing").string(), "__temp_ab"}}), 4);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"__temp_ab.dir", "__temp_ab1", "__temp_abc.mp4", "keep.mp4"}));
  EXPECT_TRUE(fs::exists(dir / "other" / "__temp_ab.mp4"));
}

TEST(RemovePartialDownloadFiles, TheDownloadsOwnUnfinishedFilesAndNothingElse) {
  test::TempDir dir;
  fs::path folder = dir / "odd [*] name";
  fs::create_directories(folder);
  for (const char* name :
       {"clip.mp4.part", "clip.mp4.ytdl", "clip.mp4.part-Frag1", "clip.mp4.part-Frag12.part", "clip.mp4",
        "clip.mp4.part-Fragments.txt", "clip.mp4.part.txt", "clip.mp4.partial", "other.mp4.part", "clip.mkv.part"})
    test::write_file(folder / name, "x");
  // The link's name matches the pattern for link.mp4, yet neither the link nor its target may be
  // removed.
  fs::create_symlink(folder / "other.mp4.part", folder / "link.mp4.part");
  fs::create_directories(dir / "other");
  test::write_file(dir / "other" / "clip.mp4.part", "x");

  // The four are ".part", ".ytdl", ".part-Frag1" and ".part-Frag12.part". A fragment needs a
  // number after "Frag", so "part-Fragments.txt" stays, as does the finished clip.mp4.
  EXPECT_EQ(remove_partial_download_files((folder / "clip.mp4").string()), 4);
  EXPECT_EQ(remove_partial_download_files((folder / "link.mp4").string()), 0);
  EXPECT_EQ(remove_partial_download_files(""), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"clip.mkv.part", "clip.mp4", "clip.mp4.part-Fragments.txt", "clip.mp4.part.txt",
                                      "clip.mp4.partial", "link.mp4.part", "other.mp4.part"}));
  EXPECT_TRUE(fs::exists(dir / "other" / "clip.mp4.part"));
}

TEST(CancelOutputTarget, OnlyAnFfmpegFileOutput) {
  test::TempDir dir;
  std::string existing = (dir / "old.mp4").string();
  test::write_file(existing, "x");
  std::string fresh = (dir / "new.mp4").string();
  // The tool's name is matched without regard to case or folder. The flag says whether the output
  // existed before the job, in which case it is not the job's to delete.
  EXPECT_EQ(cancel_output_target("/usr/bin/FFmpeg", {"-i", "in", fresh}), (CancelOutput{fresh, false}));
  EXPECT_EQ(cancel_output_target("ffmpeg", {"-i", "in", existing}), (CancelOutput{existing, true}));
  // None of these names a file to delete: standard output, null devices in either case, a network
  // address and a trailing option.
  for (const char* out : {"-", "NUL", "nul", "/dev/null", "/DEV/NULL", "rtmp://host/live", "-f"})
    EXPECT_EQ(cancel_output_target("ffmpeg", {"-i", "in", out}), std::nullopt) << out;
  EXPECT_EQ(cancel_output_target("ffprobe", {fresh}), std::nullopt);
  EXPECT_EQ(cancel_output_target("/usr/bin/yt-dlp", {fresh}), std::nullopt);
  EXPECT_EQ(cancel_output_target("ffmpeg", {}), std::nullopt);
}

TEST(FfmpegOutputPaths, EveryFileWrittenAndNothingElse) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    Args outputs;
  };
  // In the second case "-frobnicate" is unknown and therefore takes "7" as its value; otherwise
  // "7" would be listed as an output.
  const Case cases[] = {
      {{"-y", "-i", "in.mkv", "-c:v", "libx264", "out.mp4"}, {"out.mp4"}},
      // Flags take no value; every other option takes one, known or not.
      {{"-hide_banner", "-nostdin", "-i", "in.mkv", "-an", "-shortest", "-frobnicate", "7", "a.mp4", "b.mkv"},
       {"a.mp4", "b.mkv"}},
      // The null device, a pipe, a link and standard output are not files.
      {{"-i", "in", "-f", "null", "-", "NUL", "/dev/null", "pipe:1", "rtmp://host/live", "x.mp4"}, {"x.mp4"}},
      // Each file once, in the order written.
      {{"-i", "in", "b.mp4", "a.mp4", "b.mp4"}, {"b.mp4", "a.mp4"}},
      // A lone "-" is no option, and one letter after a dash is.
      {{"-i", "-", "-n", "z.mp4"}, {"z.mp4"}},
      {{"-i", "in", "-f", "mpegts", "-", "b.ts"}, {"b.ts"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // Joins the arguments so that a failure shows which case it was.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(ffmpeg_output_paths(c.args), c.outputs) << shown;
  }
}

}  // namespace
}  // namespace vesk::jobs

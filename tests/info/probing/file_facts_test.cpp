// A file's status read once (size, modification time with its fraction,
// links followed), and the ffprobe option refusal learnt per program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/info/probing/ffprobe_features.h"
#include "app/info/probing/file_status.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A file given a known modification time is read directly and through a symbolic link, and both
// must agree. Error texts are then fed to the record of refused ffprobe options, which is asked
// again by program path. That record outlives a single call, so its test clears it before and
// after.
TEST(FileStatus, SizeAndTimeWithItsFractionThroughLinks) {
  test::TempDir dir;
  test::write_file(dir / "five.bin", "12345");
  // The first entry is the access time and the second the modification time. 250000000 nanoseconds
  // are a quarter second, hence 1700000000.25 below, which a double holds exactly.
  const timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "five.bin").c_str(), times, 0), 0);
  fs::create_symlink(dir / "five.bin", dir / "link");
  for (const char* name : {"five.bin", "link"}) {
    std::optional<FileStatus> s = file_status(dir / name);
    ASSERT_TRUE(s) << name;
    EXPECT_EQ(s->size, 5) << name;
    EXPECT_DOUBLE_EQ(s->modified_at, 1700000000.25) << name;
  }
  fs::create_symlink(dir / "gone", dir / "broken");
  EXPECT_FALSE(file_status(dir / "broken"));
  EXPECT_FALSE(file_status(dir / "missing.bin"));
}

TEST(FfprobeFeatures, AStreamGroupsRefusalIsKeptForItsProgramOnly) {
  forget_ffprobe_features();
  // Neither a general read error nor the refusal of another option counts, so the program is still
  // taken to accept stream groups.
  EXPECT_FALSE(note_ffprobe_stream_groups_refusal("/a/ffprobe", "Invalid data found when processing input"));
  EXPECT_FALSE(note_ffprobe_stream_groups_refusal("/a/ffprobe", "Unrecognized option 'other'"));
  EXPECT_TRUE(ffprobe_accepts_stream_groups("/a/ffprobe"));
  EXPECT_TRUE(note_ffprobe_stream_groups_refusal(
      "/a/ffprobe", "Unrecognized option 'show_stream_groups'.\nError splitting the argument list: Option not found"));
  EXPECT_FALSE(ffprobe_accepts_stream_groups("/a/ffprobe"));
  EXPECT_TRUE(ffprobe_accepts_stream_groups("/b/ffprobe"));
  forget_ffprobe_features();
  EXPECT_TRUE(ffprobe_accepts_stream_groups("/a/ffprobe"));
}

}  // namespace
}  // namespace vesk

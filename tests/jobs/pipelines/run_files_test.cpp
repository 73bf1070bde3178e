// The files a tool run owns while it runs: one private folder of the process
// holds them side by side, each under its own name, owner-only.
#include "app/jobs/pipelines/run_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;

TEST(RunFiles, RunsSideBySideKeepTheirFilesInOnePrivateFolder) {
  fs::path first = write_run_file("jar_", ".txt", "first");
  fs::path second = write_run_file("jar_", ".txt", "second");
  // A later run's file leaves the earlier one in place: both runs may still be going.
  EXPECT_EQ(test::read_file(first), "first");
  EXPECT_EQ(test::read_file(second), "second");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), second.parent_path());
  std::string name = first.filename().string();
  ASSERT_EQ(name.size(), std::string("jar_").size() + 32 + std::string(".txt").size()) << name;
  EXPECT_TRUE(name.starts_with("jar_") && name.ends_with(".txt")) << name;

  struct stat file_stat {};
  ASSERT_EQ(::stat(first.c_str(), &file_stat), 0);
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  struct stat folder_stat {};
  ASSERT_EQ(::stat(first.parent_path().c_str(), &folder_stat), 0);
  EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);

  // Something removed the folder: the next run makes a new one.
  fs::remove_all(first.parent_path());
  fs::path third = write_run_file("jar_", ".txt", "third");
  EXPECT_EQ(test::read_file(third), "third");
  fs::remove(third);
}

}  // namespace
}  // namespace vesk::jobs

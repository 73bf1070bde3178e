// Staging folders in the user's output folders: gone with their object, and
// gone at the next start when the run that made them was killed.
#include "app/core/staging_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

size_t count_entries(const fs::path& dir) {
  std::error_code ec;
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
}

// The PID of a process that has ended (and was reaped).
pid_t ended_pid() {
  process::SpawnOptions o;
  o.argv = {"true"};
  auto child = process::ChildProcess::spawn(o);
  pid_t pid = child->pid();
  child->wait();
  return pid;
}

TEST(StagingFolders, AFolderAndItsNoteGoWithTheObject) {
  test::TempDir out, notes;
  fs::path folder;
  {
    StagingFolder staging(out.path(), ".vesk_image_", notes.path());
    folder = staging.path();
    EXPECT_EQ(folder.parent_path(), out.path());
    EXPECT_TRUE(folder.filename().string().starts_with(".vesk_image_" + std::to_string(::getpid()) + "-"));
    ASSERT_EQ(count_entries(notes.path()), 1u);
    std::ofstream(folder / "output_0.png") << "half";
    // Our own run is alive: its folder stays.
    EXPECT_EQ(remove_stale_staging_folders(notes.path()), 0);
    EXPECT_TRUE(fs::exists(folder / "output_0.png"));
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(count_entries(notes.path()), 0u);
}

// What a killed run leaves: a note naming its folder. Only a folder whose
// name carries the ended run's id goes; every stale note goes.
TEST(StagingFolders, AStartRemovesWhatAKilledRunLeftAndNothingElse) {
  test::TempDir out, notes;
  std::string dead = std::to_string(ended_pid());
  struct Case {
    std::string folder_name;
    bool removed;
  };
  // A conversion's staging folder and a fetch-then-encode job's.
  for (const Case& c : {Case{".vesk_image_" + dead + "-Ab12Cd", true}, Case{".vesk_media_" + dead + "-Ab12Cd", true},
                        Case{".vesk_image_1-Ab12Cd", false}, Case{"Holiday photos", false}}) {
    SCOPED_TRACE(c.folder_name);
    fs::path folder = out / c.folder_name;
    fs::create_directories(folder);
    std::ofstream(folder / "output_0.png") << "half";
    std::ofstream(notes / (dead + "-0123abcd")) << folder.string();
    EXPECT_EQ(remove_stale_staging_folders(notes.path()), c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(folder), !c.removed);
    EXPECT_EQ(count_entries(notes.path()), 0u);
  }
}

}  // namespace
}  // namespace vesk

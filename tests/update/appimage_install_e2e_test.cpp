// Replacing an AppImage on a real file system and relaunching it with real
// processes once the old one has ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "app/update/appimage_install.h"
#include "platform/process.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/temp_dir.h"
#include "tests/update/update_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Polls every 100 ms for up to 300 rounds, about 30 seconds, and then looks once more, so a file
// that turns up in the last round still counts.
bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 300 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return fs::exists(p);
}

TEST(AppImageInstall, ReplacesTheTargetWithMode0755WhateverTheMask) {
  TempDir dir;
  write_file(dir / "new.AppImage", "#!/bin/sh\necho new\n");
  write_file(dir / "Vesk.AppImage", "old");
  // A read-only target must not stop the replacement, although an ordinary user could not write
  // into it.
  fs::permissions(dir / "Vesk.AppImage", fs::perms::owner_read);
  write_file(dir / "Vesk.AppImage.new", "left by an earlier attempt");
  // Under this mask a file created with 0755 ends up as 0700, so the mode has to be set
  // explicitly. The mask belongs to the whole process and is put back right after the call.
  mode_t old_mask = ::umask(077);
  std::vector<std::string> command = install_appimage_update(dir / "new.AppImage", dir / "Vesk.AppImage");
  ::umask(old_mask);
  EXPECT_EQ(read_file(dir / "Vesk.AppImage"), "#!/bin/sh\necho new\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Vesk.AppImage").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(dir / "Vesk.AppImage.new"));
  EXPECT_EQ(read_file(dir / "new.AppImage"), "#!/bin/sh\necho new\n");  // the source is kept
  // With "sh -c", the first argument after the script becomes $0 and the next $1, so the script
  // gets the path as $0 and the process id to wait for as $1.
  EXPECT_EQ(command, (std::vector<std::string>{"sh", "-c", kRelaunchScript, (dir / "Vesk.AppImage").string(),
                                               std::to_string(::getpid())}));
}

TEST(AppImageInstall, AFailedReplacementLeavesTheTargetUntouched) {
  TempDir dir;
  // The file system holds 64 KiB and the new file has 512 KiB, so the copy beside the target runs
  // out of space partway. The half-written copy must be removed again.
  test::SmallTmpfs full(dir / "mnt", 64 * 1024);
  if (!full.mounted()) GTEST_SKIP() << full.reason();
  write_file(dir / "new.AppImage", test::pattern_bytes(512 * 1024));
  write_file(dir / "mnt" / "Vesk.AppImage", "old");
  EXPECT_THROW(install_appimage_update(dir / "new.AppImage", dir / "mnt" / "Vesk.AppImage"), fs::filesystem_error);
  EXPECT_EQ(read_file(dir / "mnt" / "Vesk.AppImage"), "old");
  EXPECT_FALSE(fs::exists(dir / "mnt" / "Vesk.AppImage.new"));
  EXPECT_THROW(install_appimage_update(dir / "new.AppImage", dir / "missing" / "Vesk.AppImage"), fs::filesystem_error);
}

// Each failure names the step that failed (the log says it) and leaves the
// target as it was.
TEST(AppImageInstall, EachFailureSaysWhichStepFailed) {
  TempDir dir;
  write_file(dir / "new.AppImage", "#!/bin/sh\necho new\n");
  write_file(dir / "Vesk.AppImage", "old");
  // A folder with something in it stands where the copy should go, so it cannot be removed like a
  // leftover file.
  fs::create_directories(dir / "Busy.AppImage.new" / "inside");
  // On Linux a folder can be opened for reading, but reading from it fails, which separates the
  // "read" step from the "open" step.
  fs::create_directories(dir / "folder.AppImage");
  write_file(dir / "Busy.AppImage", "old");
  struct Case {
    fs::path from, target;
    const char* step;
  };
  const Case cases[] = {
      {dir / "gone.AppImage", dir / "Vesk.AppImage", "cannot open the new AppImage"},
      {dir / "folder.AppImage", dir / "Vesk.AppImage", "cannot read the new AppImage"},
      {dir / "new.AppImage", dir / "missing" / "Vesk.AppImage", "cannot create the copy"},
      {dir / "new.AppImage", dir / "Busy.AppImage", "cannot remove an old copy"},
      {dir / "new.AppImage", dir / "", "no file name"},
  };
  for (const Case& c : cases) {
    try {
      install_appimage_update(c.from, c.target);
      ADD_FAILURE() << c.step << ": installed";
    } catch (const fs::filesystem_error& e) {
      // The exception adds its own text around the step, so the step is searched for instead of
      // compared whole.
      EXPECT_NE(std::string(e.what()).find(c.step), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read_file(dir / "Vesk.AppImage"), "old");
  EXPECT_EQ(read_file(dir / "Busy.AppImage"), "old");
  EXPECT_FALSE(fs::exists(dir / "Vesk.AppImage.new"));

  // Without a copy left by an earlier attempt the install goes through, and
  // this process keeps its standard descriptors.
  auto open_descriptors = [] {
    // Listing the folder opens a descriptor of its own. It is counted both before and after the
    // install, so it cancels out, and any difference is a descriptor left open.
    auto listing = fs::directory_iterator("/proc/self/fd");
    return std::distance(fs::begin(listing), fs::end(listing));
  };
  const auto descriptors = open_descriptors();
  ASSERT_NO_THROW(install_appimage_update(dir / "new.AppImage", dir / "Vesk.AppImage"));
  EXPECT_EQ(read_file(dir / "Vesk.AppImage"), "#!/bin/sh\necho new\n");
  for (int fd : {0, 1, 2}) EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST(AppImageInstall, TheRelaunchRunsTheNewFileWithoutArgumentsOnlyAfterTheOldProcessEnded) {
  TempDir dir;
  fs::path marker = dir / "ran";
  write_file(dir / "Vesk.AppImage", "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
  fs::permissions(dir / "Vesk.AppImage", fs::perms::owner_all);
  process::SpawnOptions old_app;
  // A sleeping process plays the old application; the relaunch script waits for its process id.
  old_app.argv = {"sleep", "60"};
  auto old = process::ChildProcess::spawn(old_app);
  process::SpawnOptions relaunch;
  relaunch.argv = relaunch_command(dir / "Vesk.AppImage", old->pid());
  // The waiting shell gets a session of its own, apart from that of the process that starts it.
  relaunch.new_session = true;
  auto shell = process::ChildProcess::spawn(relaunch);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // three rounds of the wait
  // While the old process lives the new file must not have run, or two copies would be active at
  // once.
  EXPECT_FALSE(fs::exists(marker));
  ::kill(old->pid(), SIGTERM);
  while (!old->poll()) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // reaped: the pid is gone
  ASSERT_TRUE(wait_for_file(marker));
  EXPECT_EQ(read_file(marker), "0\n");
}

}  // namespace
}  // namespace vesk

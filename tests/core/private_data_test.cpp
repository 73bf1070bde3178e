// The data folder and the run folders are the user's alone, whatever the
// umask, and what a killed run left in the temporary folder goes at the next
// start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "app/core/history.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/private_folders.h"
#include "app/core/private_temp.h"
#include "tests/support/file_modes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::mode_of;
using test::OpenUmask;
using test::read_file;
using test::TempDir;

// A process id that no process has: a child that has ended and been reaped.
pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(PrivateData, WritersMakeOwnerOnlyFoldersAndFilesWhateverTheUmask) {
  TempDir dir;
  OpenUmask umask_zero;
  fs::path data = dir / "data" / "Vesk";
  create_private_directories(data / "cache" / "info_json");
  for (const fs::path& folder : {dir / "data", data, data / "cache", data / "cache" / "info_json"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;

  ASSERT_TRUE(write_json_file_safe(data / "history.json", Json::array()).ok);
  EXPECT_EQ(mode_of(data / "history.json"), 0600u);
  ASSERT_TRUE(write_file_atomic(data / "cache" / "info_json" / "k.info.json", "{}").ok);
  EXPECT_EQ(mode_of(data / "cache" / "info_json" / "k.info.json"), 0600u);

  // A log of an earlier version, readable by all, is tightened when opened.
  test::write_file(data / "app.log", "old\n");
  ::chmod((data / "app.log").c_str(), 0644);
  Logger log;
  log.attach(data / "app.log");
  log.info("line");
  EXPECT_EQ(mode_of(data / "app.log"), 0600u);
  log.attach(data / "second.log");
  Logger fresh;
  fresh.attach(data / "fresh.log");
  EXPECT_EQ(mode_of(data / "fresh.log"), 0600u);
}

TEST(PrivateData, FoldersOfAnEarlierVersionAreTightened) {
  TempDir dir;
  fs::path data = dir / "Vesk";
  fs::create_directories(data / "cache" / "info_json");
  test::write_file(data / "history.json", "[]");
  test::write_file(data / "cache" / "info_json" / "u-1.info.json", "{}");
  test::write_file(data / "bin" / "tool", "#!/bin/sh\n");
  ::chmod((data / "bin").c_str(), 0755);
  ::chmod((data / "bin" / "tool").c_str(), 0755);
  for (const fs::path& p : {data, data / "cache", data / "cache" / "info_json"}) ::chmod(p.c_str(), 0755);
  for (const fs::path& p : {data / "history.json", data / "cache" / "info_json" / "u-1.info.json"})
    ::chmod(p.c_str(), 0644);
  // A file outside the tree, reached through a link, keeps its mode.
  test::write_file(dir / "outside.txt", "x");
  ::chmod((dir / "outside.txt").c_str(), 0644);
  fs::create_symlink(dir / "outside.txt", data / "link");

  tighten_private_tree(data);
  for (const fs::path& p : {data, data / "cache", data / "cache" / "info_json", data / "bin"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_EQ(mode_of(data / "history.json"), 0600u);
  EXPECT_EQ(mode_of(data / "cache" / "info_json" / "u-1.info.json"), 0600u);
  EXPECT_EQ(mode_of(data / "bin" / "tool"), 0700u) << "still runnable by its owner";
  EXPECT_EQ(mode_of(dir / "outside.txt"), 0644u) << "a link is not followed";
}

TEST(PrivateData, HistoryEntriesKeepNoPassword) {
  TempDir dir;
  Json entry = {{"id", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) +
                           "-1"},
                {"url", "http://bob:SECRET@media.test/v.mp4"},
                {"commands", {"yt-dlp -p SECRET -- http://bob:SECRET@media.test/v.mp4"}}};
  ASSERT_EQ(add_to_history(dir / "history.json", entry)["ok"], true);
  std::string text = read_file(dir / "history.json");
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("http://bob:***@media.test/v.mp4"), std::string::npos) << text;
}

TEST(PrivateData, TheLogMasksEverySpellingOfAPassword) {
  TempDir dir;
  Logger log;
  log.attach(dir / "app.log");
  log.info("Running: yt-dlp -p SECRET -u bob --video-password=SECRET -- http://bob:SECRET@h.test/v");
  log.error("Failed", "yt-dlp -pSECRET");
  std::string text = read_file(dir / "app.log");
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("yt-dlp -p *** -u *** --video-password=*** -- http://bob:***@h.test/v"), std::string::npos)
      << text;
}

TEST(PrivateData, RunFoldersOfEndedProcessesAreRemovedAtStart) {
  TempDir temp;
  pid_t gone = ended_pid();
  auto make = [&](const std::string& name) {
    fs::create_directories(temp / name);
    ::chmod((temp / name).c_str(), 0700);
    test::write_file(temp / name / "cookies.txt", "sid\tSECRET\n");
    return temp / name;
  };
  fs::path killed = make("vesk_cookies_" + std::to_string(gone) + "-a1B2c3");
  fs::path killed_default = make("vesk_" + std::to_string(gone) + "-zzzzzz");
  fs::path live = make("vesk_run_" + std::to_string(::getpid()) + "-a1B2c3");
  fs::path other_name = make("vesk-other-" + std::to_string(gone) + "-a1B2c3");
  fs::path old_style = make("vesk_cookies_a1B2c3");
  // Another user's folder (only root can make one for the test).
  fs::path someone_elses = make("vesk_run_" + std::to_string(gone) + "-q1w2e3");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(someone_elses.c_str(), 65534, 65534), 0);
  } else {
    fs::remove_all(someone_elses);
  }

  EXPECT_EQ(remove_stale_run_folders(temp.path()), 2);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(killed_default));
  for (const fs::path& kept : {live, other_name, old_style}) EXPECT_TRUE(fs::exists(kept)) << kept;
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::exists(someone_elses));
  }

  // The folders made now carry this process's id, so a later start knows them.
  PrivateTempDir mine("vesk_cookies_");
  EXPECT_TRUE(mine.path().filename().string().starts_with("vesk_cookies_" + std::to_string(::getpid()) + "-"));
  remove_stale_run_folders(mine.path().parent_path());
  EXPECT_TRUE(fs::exists(mine.path()));
}

}  // namespace
}  // namespace vesk

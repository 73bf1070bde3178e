/*
 * Checks how the start-up arguments are scanned for a file and the history option, using real
 * files in a temporary folder, and that the page can fetch the stored file a single time through
 * the command table.
 */
#include "app/shell/load_sequence.h"

#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(StartupArguments, TheFirstExistingFileAndTheHistoryOption) {
  TempDir w;
  // A real file called "--tray" makes sure that it is skipped for being an option, not for being
  // absent.
  for (auto name : {"a.mp4", "b.mkv", "--tray"}) test::write_file(w / name, "x");
  fs::create_directories(w / "folder");
  std::string abs_a = (w / "a.mp4").string();
  struct Case {
    std::vector<std::string> args;
    std::optional<fs::path> file;
    bool history;
  } cases[] = {
      {{}, std::nullopt, false},
      {{"--tray", abs_a}, w / "a.mp4", false},
      {{"b.mkv", "a.mp4"}, w / "b.mkv", false},
      {{"folder", "missing.mp4", "./a.mp4"}, w / "a.mp4", false},
      {{"--history", "a.mp4"}, w / "a.mp4", true},
      {{"a.mp4", "--history"}, w / "a.mp4", true},
      {{"--historyX"}, std::nullopt, false},
      {{"--tray"}, std::nullopt, false},  // a file named "--tray" is never the start-up file
      {{"--auth", "youtube", "https://x.test"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{"/opt/vesk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The folder is passed in as the base for relative names, so the test does not depend on the
    // current directory.
    StartupArguments got = scan_startup_arguments(argv, w.path());
    EXPECT_EQ(got.file, c.file) << testing::PrintToString(c.args);
    EXPECT_EQ(got.history, c.history) << testing::PrintToString(c.args);
  }
}

TEST(StartupArguments, ThePageGetsTheStartupFileOnce) {
  set_startup_arguments({fs::path("/m/a.mp4"), false});
  Backend backend;
  EXPECT_EQ(dispatch_command(backend, "get_startup_file", Json::array()), (Json{{"path", "/m/a.mp4"}}));
  EXPECT_EQ(dispatch_command(backend, "get_startup_file", Json::array()), (Json{{"path", nullptr}}));
  // The stored file is cleared by the first fetch, outside the Backend object too.
  EXPECT_EQ(startup_file_path(), std::nullopt);
  // Resets the shared state so that later tests in the same process start without arguments.
  set_startup_arguments({});
}

}  // namespace
}  // namespace vesk

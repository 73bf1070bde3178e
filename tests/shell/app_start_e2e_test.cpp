// The real program's starts that end before any window: a failing data
// folder, a missing display, the login-window usage line and the uninstaller.
#include <gtest/gtest.h>

#include "tests/shell/app_process.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppProcess;
using test::read_file;

// The data folder is moved to `documents`, while a plain file named `bin` blocks the tool folder
// under data_root(). The two locations differ, so the crash log can still be written and read from
// `documents`.
TEST(AppStart, AToolFolderThatCannotBeCreatedEndsTheLoadWithABootBlock) {
  AppProcess app;
  fs::path data = app.root() / "documents";
  app.env["VESK_DATA_DIR"] = data.string();
  test::write_file(app.data_root() / "bin", "a file where the tool folder goes");
  app.start({});
  EXPECT_EQ(app.wait(30s), 1);
  std::string crash = read_file(data / "crash_log.txt");
  EXPECT_TRUE(crash.starts_with("=== ")) << crash;
  EXPECT_NE(crash.find(" [boot] Vesk "), std::string::npos) << "the crash guard, not the crash hooks";
  // This is libstdc++'s spelling of the exception type, inline namespace included, so the check is
  // tied to that library.
  EXPECT_NE(crash.find("std::filesystem::__cxx11::filesystem_error"), std::string::npos) << crash;
  EXPECT_FALSE(fs::exists(data / "startup_debug.txt")) << "the launch sequence never began";
}

// Nothing can be created below a path that is a regular file, so the exit status is the only
// evidence checked here.
TEST(AppStart, ADataFolderThatIsAFileEndsTheLoad) {
  AppProcess app;
  test::write_file(app.root() / "documents", "not a folder");
  app.env["VESK_DATA_DIR"] = (app.root() / "documents").string();
  app.start({});
  EXPECT_EQ(app.wait(30s), 1);
}

TEST(AppStart, NoDisplayTakesTheFailurePathWithoutWaitingForEnter) {
  AppProcess app;
  // Both must go, as QT_QPA_PLATFORM could name a platform that needs no display, such as
  // offscreen. AppProcess already unsets WAYLAND_DISPLAY.
  app.env["DISPLAY"] = std::nullopt;
  app.env["QT_QPA_PLATFORM"] = std::nullopt;
  app.start({});
  // A program stuck at the prompt would give no status after 30 s, which also differs from 1. The
  // prompt itself is still printed, as checked below.
  EXPECT_EQ(app.wait(30s), 1) << "standard input is not a terminal: no wait, and a failure is no success";
  std::string out = app.out();
  EXPECT_NE(out.find("CRITICAL ERROR: no display to show the window on"), std::string::npos) << out;
  EXPECT_NE(out.find("Details logged to: " + (app.data_root() / "app.log").string() + "\n"), std::string::npos);
  EXPECT_NE(out.find("Press Enter to exit..."), std::string::npos);
  // One failure is recorded in three files, each in its own format. They lie under data_root()
  // because VESK_DATA_DIR is unset here.
  EXPECT_NE(read_file(app.data_root() / "startup_debug.txt").find("] [MAIN] CRITICAL ERROR IN MAIN: no display"),
            std::string::npos);
  EXPECT_NE(read_file(app.data_root() / "app.log").find("[CRITICAL] Fatal error, application exiting: no display"),
            std::string::npos);
  // The `[main]` tag tells this path from the `[boot]` block of a load that fails earlier.
  EXPECT_NE(read_file(app.data_root() / "crash_log.txt").find(" [main] Vesk "), std::string::npos);
}

// Each half has its own AppProcess, so the uninstaller works on a fresh home that the login run
// never touched.
TEST(AppStart, LoginWindowUsageAndUninstallEndTheirProcesses) {
  AppProcess auth;
  // The service name comes without its link, so the usage line is printed, and the exit status is
  // still 0.
  auth.start({"--auth", "youtube"});
  EXPECT_EQ(auth.wait(30s), 0);
  EXPECT_NE(auth.out().find("Usage: vesk --auth <service name> <login page link>"), std::string::npos);
  EXPECT_TRUE(fs::exists(auth.data_root() / "app.log")) << "every start runs the whole load first";

  AppProcess uninstall;
  // Planted under XDG_CONFIG_HOME before the start so that the uninstaller has an entry to report.
  // Its content is a mere "x", so the removal cannot depend on a valid desktop entry.
  test::write_file(uninstall.root() / "config" / "autostart" / "vesk.desktop", "x");
  uninstall.start({"--uninstall", "--keep-data"});
  EXPECT_EQ(uninstall.wait(30s), 0);
  EXPECT_NE(uninstall.out().find("Removed " + (uninstall.root() / "config" / "autostart" / "vesk.desktop").string()),
            std::string::npos);
  // ends_with also proves that nothing is printed after the closing line.
  EXPECT_TRUE(uninstall.out().ends_with("Vesk is uninstalled.\n"));
}

}  // namespace
}  // namespace vesk

// The self-update's page commands through the command table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/single_instance.h"
#include "app/telemetry/telemetry_session.h"
#include "app/update/appimage_install.h"
#include "app/update/update_check.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Runs the update commands in a private data folder, with the relaunch and the quit replaced by
// recorders. The backend member is built before SetUp writes VERSION, so the running version has
// to be read when a command needs it, not when the Backend is constructed.
class BackendUpdate : public test::UserDataTest {
 protected:
  // The program folder holds a VERSION, as an installed program's does.
  void SetUp() override {
    // The base class goes first: the folders are then copied as it left them and only base_dir is
    // changed.
    UserDataTest::SetUp();
    AppFolders folders = app_folders();
    folders.base_dir = dir / "program";
    set_app_folders(folders);
    write_file(folders.base_dir / "VERSION", std::string(kRunningVersion) + "\n");
  }
  static constexpr const char* kRunningVersion = "4.5.6";

  BackendUpdate() {
    // Both hooks only record, since a real relaunch or quit would start a program or end the test
    // run.
    backend.start_relaunch = [this](const std::vector<std::string>& argv) { relaunched.push_back(argv); };
    backend.quit_after_install = [this] { ++quits; };
  }
  Json call(const std::string& name, Json args = Json::array()) { return dispatch_command(backend, name, args); }
  // Sets up both halves of a finished download: the file on disk and the record that points to it.
  // The version is written into the file's text, so a test can tell by content which file was
  // installed.
  void make_ready(const std::string& version) {
    fs::create_directories(dir / "update");
    download = dir / "update" / ("Vesk-Setup-Linux-" + version + ".AppImage");
    write_file(download, "#!/bin/sh\necho " + version + "\n");
    backend.app_update.update([&](AppUpdateRecord& r) {
      r.status = "ready";
      r.version = version;
      r.path = download.string();
    });
  }

  Backend backend;
  std::vector<std::vector<std::string>> relaunched;
  int quits = 0;
  fs::path download;
};

TEST_F(BackendUpdate, StateAndVersionRightAfterStart) {
  Json state = call("get_app_update_state");
  std::vector<std::string> keys;
  for (const auto& [k, v] : state.items()) keys.push_back(k);
  // Comparing a vector checks the order of the keys too, not just that they are there.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "status", "current", "version", "notes", "done", "total", "error"}));
  EXPECT_EQ(state["status"], "idle");
  EXPECT_EQ(state["current"], kRunningVersion);
  EXPECT_EQ(call("get_app_version"), (Json{{"ok", true}, {"version", kRunningVersion}}));
  EXPECT_EQ(call("take_updated_notice"), (Json{{"ok", true}, {"version", nullptr}}));
}

// Goes through the refusals first and the successful install last, on a single make_ready. That
// works only if a refused or failed attempt leaves the record ready and the download in place.
TEST_F(BackendUpdate, InstallReplacesTheAppImageLeavesTheNoticeAndRelaunches) {
  test::TempDir apps;
  EXPECT_EQ(call("install_app_update"), (Json{{"ok", false}, {"error", "No update is ready."}}));
  make_ready("9.0.0");
  {
    // The block puts APPIMAGE back before the next case sets its own value.
    test::ScopedEnv no_appimage("APPIMAGE", "");
    EXPECT_EQ(call("install_app_update"),
              (Json{{"ok", false}, {"error", "Updates install from the setup on this system."}}));
  }
  {
    // The "gone" folder is never created, so the replacement has to fail. The page gets a sentence
    // for the user, the log gets the line with the cause, and the download stays for another try.
    test::ScopedEnv missing_folder("APPIMAGE", (apps / "gone" / "Vesk.AppImage").string());
    Json r = call("install_app_update");
    EXPECT_EQ(r["ok"], false);
    EXPECT_TRUE(
        r["error"].get<std::string>().starts_with("Couldn't replace Vesk in its folder. Download it again from "));
    EXPECT_NE(log().find("install_app_update (AppImage) failed: "), std::string::npos);
    EXPECT_TRUE(fs::exists(download));
  }
  write_file(apps / "Vesk.AppImage", "old");
  test::ScopedEnv appimage("APPIMAGE", (apps / "Vesk.AppImage").string());
  // Starts from a fresh session, so that the install has a live one to end and exactly one packet
  // is expected in the queue.
  telemetry_reset_for_tests();
  telemetry_start(dir.path(), (dir / "home").string());
  EXPECT_EQ(call("install_app_update"), (Json{{"ok", true}, {"restarting", true}}));
  // The session ends cleanly before the relaunch; its packet waits in the
  // queue for the new version to send.
  EXPECT_TRUE(telemetry_ended());
  EXPECT_FALSE(fs::exists(dir / "telemetry" / "session.json"));
  ASSERT_EQ(std::distance(fs::directory_iterator(dir / "telemetry" / "pending"), fs::directory_iterator()), 1);
  telemetry_reset_for_tests();
  EXPECT_EQ(read_file(apps / "Vesk.AppImage"), "#!/bin/sh\necho 9.0.0\n");
  struct stat st {};
  ASSERT_EQ(::stat((apps / "Vesk.AppImage").c_str(), &st), 0);
  // The mask covers the setuid, setgid and sticky bits as well, so the mode must be exactly 0755:
  // executable by everyone, writable by the owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(dir / ".vesk_updated"), "9.0.0");
  EXPECT_FALSE(fs::exists(download));
  // One relaunch and one quit after four install calls: the three refused ones triggered neither.
  ASSERT_EQ(relaunched.size(), 1u);
  EXPECT_EQ(relaunched[0], relaunch_command(apps / "Vesk.AppImage", ::getpid()));
  EXPECT_EQ(quits, 1);
  // A finished install uses up the ready record, so a second call is refused as at the start.
  EXPECT_EQ(call("install_app_update"), (Json{{"ok", false}, {"error", "No update is ready."}}));
}

TEST_F(BackendUpdate, UpdatedNoticeAnnouncedOnceForTheRunningVersion) {
  // The install writes this notice without a line end; the one added here shows that the reader
  // ignores it when comparing versions.
  write_file(dir / ".vesk_updated", std::string(kRunningVersion) + "\n");
  EXPECT_EQ(call("take_updated_notice"), (Json{{"ok", true}, {"version", kRunningVersion}}));
  // The first call uses the notice up, so the page announces an update once.
  EXPECT_EQ(call("take_updated_notice"), (Json{{"ok", true}, {"version", nullptr}}));
  // A notice left by an update to another version is not this run's.
  write_file(dir / ".vesk_updated", "9.9.9\n");
  EXPECT_EQ(call("take_updated_notice"), (Json{{"ok", true}, {"version", nullptr}}));
}

TEST_F(BackendUpdate, ToolChecksAreRefusedWhileOneRuns) {
  // Set by hand in place of a running check. Only starting another check is refused; reading the
  // status still answers, with a null last_check because none has finished.
  backend.tool_updates_running = true;
  EXPECT_EQ(call("check_for_updates"), (Json{{"ok", false}, {"busy", true}, {"error", "A job is running"}}));
  EXPECT_EQ(call("get_update_status"), (Json{{"ok", true}, {"last_check", nullptr}}));
}

// Asking again after a failure shows "idle" at once (the error sentence
// stays until the new pass changes it); the pass then runs on its own thread.
TEST_F(BackendUpdate, CheckingAgainAfterAFailureStartsFromIdle) {
  test::ScopedEnv no_server("APP_UPDATE_ORIGIN", "");
  backend.app_update.update([](AppUpdateRecord& r) {
    r.status = "failed";
    r.error = "The download failed.";
  });
  Json state = call("check_app_update");
  EXPECT_EQ(state["ok"], true);
  EXPECT_EQ(state["status"], "idle");
  auto exists = [](const std::string&) { return false; };
  // The new pass replaces the old error sentence, which shows that its thread has really run.
  ASSERT_TRUE(test::eventually([&] { return backend.app_update.snapshot()["error"] == kUpdateOffSentence; }));
  // The error can appear before the pass has let go of its claim. A false result from claim_pass
  // means the claim was won, which is possible only after the pass has released it; the test then
  // holds the claim itself and has to release it.
  ASSERT_TRUE(test::eventually([&] { return !backend.app_update.claim_pass(exists); })) << "the pass ended";
  backend.app_update.release_pass();
  EXPECT_EQ(call("get_app_update_state")["status"], "idle");
}

// The arguments are the older file, this program's file, the older version and this program's
// version. An empty result means nothing was replaced and the start goes on; otherwise it holds
// the command that relaunches from the older file's path.
TEST(TwoAppImages, TheNewerTakesTheOlderOnesPlaceOtherwiseTheStartGoesOn) {
  test::TempDir dir;
  write_file(dir / "old.AppImage", "old");
  write_file(dir / "new.AppImage", "new");
  std::string old_path = (dir / "old.AppImage").string(), mine = (dir / "new.AppImage").string();
  EXPECT_FALSE(replace_old_appimage(old_path, mine, "2.0.0", "2.0.0"));      // not newer
  EXPECT_FALSE(replace_old_appimage(old_path, mine, "2.0.0", nullptr));      // own version unknown
  EXPECT_FALSE(replace_old_appimage(old_path, old_path, "1.0.0", "2.0.0"));  // the same file
  // The last two refusals concern files that are not there: first the one to be replaced, then the
  // one to copy from.
  EXPECT_FALSE(replace_old_appimage((dir / "none").string(), mine, "1.0.0", "2.0.0"));
  EXPECT_FALSE(replace_old_appimage((dir / "old.AppImage").string(), (dir / "missing").string(), "1.0.0", "2.0.0"));
  EXPECT_EQ(read_file(dir / "old.AppImage"), "old");  // a failed copy leaves it
  // Version 2.0.0 over 1.0.0 is the one case that copies. The old path keeps its name and gets the
  // new content, so whatever points to that path starts the newer program.
  auto relaunch = replace_old_appimage(old_path, mine, "1.0.0", "2.0.0");
  ASSERT_TRUE(relaunch);
  EXPECT_EQ(*relaunch, relaunch_command(dir / "old.AppImage", ::getpid()));
  EXPECT_EQ(read_file(dir / "old.AppImage"), "new");
  // These flags add up to 0755, so the replaced file can be started.
  EXPECT_EQ(fs::status(dir / "old.AppImage").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
}

}  // namespace
}  // namespace vesk

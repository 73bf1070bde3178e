/*
 * Checks the traces that two page commands leave behind: messages from the page end up as lines in
 * the app log, and reports that the page is ready become startup marks and a profile file. The
 * fixture points the app folders and the logger at a temporary folder before each test, and the
 * commands then run through the command table. Log and marks may already hold entries, so the
 * tests note the size first and look only at what was added.
 */
#include <gtest/gtest.h>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/core/result.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/startup_profile.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class BackendPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppFolders folders;
    folders.documents_dir = dir.path();
    folders.log_file = dir / "app.log";
    set_app_folders(folders);
    app_log().reattach(dir / "app.log");
  }
  std::string log_text() { return test::read_file(dir / "app.log"); }
  test::TempDir dir;
  Backend backend;
};

TEST_F(BackendPageTest, LogFrontendLevelsAndLength) {
  struct Case {
    Json level;
    Json message;
    std::string line;
  };
  // The level is matched without regard to case and gives ERROR only for "error"; the others here,
  // info and null included, become WARNING. Null, false and 0 as a message leave the text empty,
  // while 12 is written as a number.
  const Case cases[] = {
      {"ERROR", "broke", " [ERROR] [front] broke\n"},
      {"error", "lower", " [ERROR] [front] lower\n"},
      {"info", "told", " [WARNING] [front] told\n"},
      {"Erreur", "other", " [WARNING] [front] other\n"},
      {nullptr, "no level", " [WARNING] [front] no level\n"},
      {"error", nullptr, " [ERROR] [front] \n"},
      {"warn", false, " [WARNING] [front] \n"},
      {"warn", 0, " [WARNING] [front] \n"},
      {"warn", 12, " [WARNING] [front] 12\n"},
      {"warn", "caf\xc3\xa9", " [WARNING] [front] caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    size_t before = log_text().size();
    EXPECT_EQ(dispatch_command(backend, "log_frontend", Json::array({c.level, c.message})), ok_result());
    std::string added = log_text().substr(before);
    // The first 19 characters of the new line are skipped, and everything after them, the newline
    // included, must match exactly.
    EXPECT_EQ(added.substr(19), c.line) << c.level << " " << c.message;
  }
  // Cut to its first 4000 characters (characters, not bytes).
  std::string message;
  // Each character takes two bytes, so the 4000 kept characters are 8000 bytes of the 10000 sent.
  // A cut by bytes would keep only 2000 characters.
  for (int i = 0; i < 5000; ++i) message += "\xc3\xa9";
  size_t before = log_text().size();
  dispatch_command(backend, "log_frontend", Json::array({"error", message}));
  std::string added = log_text().substr(before);
  EXPECT_EQ(added.substr(19), " [ERROR] [front] " + message.substr(0, 8000) + "\n");
}

TEST_F(BackendPageTest, ReportFrontendReadyMarksAndWritesTheProfileEachTime) {
  size_t before = startup_marks().size();
  EXPECT_EQ(dispatch_command(backend, "report_frontend_ready", Json::array()), ok_result());
  // With the file gone, finding it again at the end proves that the second report wrote it too.
  // That report passes null instead of an empty array, which is accepted as no arguments.
  fs::remove(dir / "startup_profile.txt");
  EXPECT_EQ(dispatch_command(backend, "report_frontend_ready", nullptr), ok_result());
  auto marks = startup_marks();
  ASSERT_EQ(marks.size(), before + 2);
  EXPECT_EQ(marks[before].label, "frontend_interactive");
  EXPECT_EQ(marks[before + 1].label, "frontend_interactive");
  EXPECT_NE(test::read_file(dir / "startup_profile.txt").find("  frontend_interactive"), std::string::npos);
}

}  // namespace
}  // namespace vesk

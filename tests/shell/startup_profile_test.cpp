/*
 * Pins the exact text of the startup profile, then runs the recording side against a real data
 * folder. The layout tests hand their marks straight to the formatter, so they need neither clock
 * nor disk. The last test points the application's folders at a temporary directory and follows
 * marks, profile file and debug log through a missing folder and then an existing one. Marks
 * belong to the process, not to a test, so it counts from the number already there.
 */
#include "app/shell/startup_profile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/core/folders.h"
#include "tests/support/file_modes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(StartupProfile, TheThreeMarkExampleByteForByte) {
  // The first column is the step since the previous mark, the second the running total: 35.27 -
  // 0.41 = 34.86 prints as 34.9. The first mark counts from zero, and TOTAL repeats the last
  // mark's total.
  std::string text =
      format_startup_profile({{"process_start", 0.41}, {"imports_stdlib", 35.27}, {"frontend_interactive", 2301.5}},
                             "2024-05-01 12:00:00.123456", std::nullopt);
  EXPECT_EQ(text,
            "=== Vesk Startup Profile ===\n"
            "Date: 2024-05-01 12:00:00.123456\n"
            "GPU Flags: N/A\n"
            "\n"
            "  process_start..................................... +       0.4 ms  (total:        0.4 ms)\n"
            "  imports_stdlib.................................... +      34.9 ms  (total:       35.3 ms)\n"
            "  frontend_interactive.............................. +    2266.2 ms  (total:     2301.5 ms)\n"
            "\n"
            "  TOTAL.............................................     2301.5 ms\n");
}

TEST(StartupProfile, EdgesOfTheLayout) {
  // No marks: the header alone, no TOTAL.
  EXPECT_EQ(format_startup_profile({}, "D", std::string("--x")),
            "=== Vesk Startup Profile ===\nDate: D\nGPU Flags: --x\n\n");
  // A label of 50 characters or more is written whole, followed by " +".
  std::string long_label(55, 'x');
  // A repeated label keeps a row of its own. 2.25 and the step 0.25 are exact ties in binary,
  // which round to the even digit: 2.2 and 0.2, not 2.3 and 0.3.
  std::string text = format_startup_profile({{long_label, 1.0}, {"again", 2.0}, {"again", 2.25}}, "D", std::nullopt);
  EXPECT_NE(text.find("  " + long_label + " +       1.0 ms"), std::string::npos);
  EXPECT_NE(text.find("  again............................................. +       1.0 ms  (total:        2.0 ms)\n"
                      "  again............................................. +       0.2 ms  (total:        2.2 ms)\n"),
            std::string::npos)
      << text;
}

TEST(StartupProfile, TimeTextDropsAZeroFraction) {
  using namespace std::chrono;
  system_clock::time_point t{seconds(1714564800)};
  std::string whole = startup_time_text(t);
  // Only the length is checked, because the date and hour may depend on the time zone. The
  // fraction is padded to six digits, so 42 microseconds read .000042.
  EXPECT_EQ(whole.size(), 19u) << whole;
  std::string frac = startup_time_text(t + microseconds(42));
  EXPECT_EQ(frac, whole + ".000042");
}

TEST(StartupProfile, MarksFilesAndTraceLines) {
  test::OpenUmask umask;
  test::TempDir dir;
  AppFolders folders;
  folders.documents_dir = dir / "data";
  set_app_folders(folders);

  // The folder is missing: nothing is written and nothing is raised.
  write_startup_profile();
  EXPECT_FALSE(fs::exists(dir / "data"));
  trace("silent");
  // Unlike trace and the profile writer, log_main reports the missing folder to its caller.
  EXPECT_THROW(log_main("needs the folder"), std::system_error);

  fs::create_directories(dir / "data");
  size_t before = startup_marks().size();
  startup_mark("first");
  startup_mark("first");
  auto marks = startup_marks();
  ASSERT_EQ(marks.size(), before + 2);
  // Two marks may fall on the same clock reading, so equal times are allowed.
  EXPECT_LE(marks[before].elapsed_ms, marks[before + 1].elapsed_ms);
  write_startup_profile();
  std::string profile = test::read_file(dir / "data" / "startup_profile.txt");
  EXPECT_EQ(profile.rfind("=== Vesk Startup Profile ===\nDate: ", 0), 0u);
  EXPECT_NE(profile.find("  first............"), std::string::npos);
  EXPECT_NE(profile.find("  TOTAL...."), std::string::npos);

  log_main("Starting main()...");
  trace("Creating window...");
  log_main("again");
  std::string lines = test::read_file(dir / "data" / "startup_debug.txt");
  std::istringstream in(lines);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(in, line)) got.push_back(line);
  // Both kinds of line are appended to one file in call order. The two messages sent before the
  // folder existed were dropped, not kept for later, or there would be more than three.
  ASSERT_EQ(got.size(), 3u) << lines;
  EXPECT_EQ(got[0].front(), '[');
  EXPECT_NE(got[0].find("] [MAIN] Starting main()..."), std::string::npos);
  EXPECT_NE(got[1].find("] [TRACE] Creating window..."), std::string::npos);
  EXPECT_NE(got[2].find("] [MAIN] again"), std::string::npos);
  // Private from the first start on, not only once a later start tightens the folder.
  EXPECT_EQ(test::mode_of(dir / "data" / "startup_debug.txt"), 0600u);
  EXPECT_EQ(test::mode_of(dir / "data" / "startup_profile.txt"), 0600u);
}

}  // namespace
}  // namespace vesk

// The login window as the main process starts and tracks it; the window
// itself is a stand-in script here.
#include "app/sessions/login_windows.h"

#include <thread>

#include "app/sessions/auth_popup_args.h"
#include "app/sessions/refused_sessions.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The numbers fit a 500 by 700 window, offset by half the size difference: x = 100 + (1200 - 500)
// / 2 = 450 and y = 50 + (800 - 700) / 2 = 100. A smaller main window gives negative coordinates,
// which are kept; (499 - 500) / 2 becomes -1.
TEST(LoginWindowPosition, CentredOnTheMainWindow) {
  struct Case {
    std::optional<WindowGeometry> main;
    std::optional<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {WindowGeometry{100, 50, 1200, 800}, std::make_pair(450, 100)},
      {WindowGeometry{0, 0, 900, 700}, std::nullopt},             // y is 0: no position
      {WindowGeometry{0, 0, 499, 900}, std::make_pair(-1, 100)},  // rounded down
      {WindowGeometry{-300, -10, 100, 100}, std::make_pair(-500, -310)},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(login_window_position(c.main), c.expected);
}

// Fewer than two arguments give no result. The coordinates are optional one by one, so x may come
// without y; surrounding blanks and a plus sign are accepted, while text or a fraction throws
// instead of falling back to no position.
TEST(AuthPopupArgs, CommandLineTitleAndLinks) {
  EXPECT_EQ(parse_auth_popup_args({}), std::nullopt);
  EXPECT_EQ(parse_auth_popup_args({"instagram"}), std::nullopt);
  auto two = parse_auth_popup_args({"instagram", "https://i.test/"});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->service, "instagram");
  EXPECT_EQ(two->url, "https://i.test/");
  EXPECT_EQ(two->x, std::nullopt);
  EXPECT_EQ(two->y, std::nullopt);
  auto three = parse_auth_popup_args({"s", "u", "5"});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->x, 5);
  EXPECT_EQ(three->y, std::nullopt);
  auto four = parse_auth_popup_args({"s", "u", "-1", " +100 "});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->x, -1);
  EXPECT_EQ(four->y, 100);
  EXPECT_THROW(parse_auth_popup_args({"s", "u", "abc"}), std::invalid_argument);
  EXPECT_THROW(parse_auth_popup_args({"s", "u", "1", "2.5"}), std::invalid_argument);

  // The first letter is raised and the rest lowered, beyond ASCII too. An empty service leaves the
  // blank in front of "Login".
  EXPECT_EQ(auth_popup_title("instagram"), "Instagram Login");
  EXPECT_EQ(auth_popup_title("TWITTER"), "Twitter Login");
  EXPECT_EQ(auth_popup_title(""), " Login");
  EXPECT_EQ(auth_popup_title("élan VITAL"), "Élan vital Login");

  for (const char* ok : {"https://www.instagram.com/accounts/login/", "HTTP://i.test/"}) {
    EXPECT_NO_THROW(check_login_link(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "", "instagram.com"}) {
    EXPECT_THROW(check_login_link(bad), std::invalid_argument) << bad;
  }
}

class LoginWindowProcess : public test::SessionsWorld {
 protected:
  // The script numbers a run by counting the files that begin with "run", so the first start is
  // run0. The unfinished record has a leading dot and is not counted. Two starts before the first
  // record appears would take the same number, so a test reads one record before it opens the next
  // window.
  LoginWindowProcess() {
    // Records its arguments and working folder (the record appears whole, by a rename) and,
    // beside it, where its stdout and stderr go; then stays open until `release` appears.
    write_file(program,
               "#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "n=$(ls \"$d\" | grep -c '^run')\n"
               "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2)\n"
               "printf '%s\\n%s\\n' \"$o\" \"$e\" > \"$d/streams$n\"\n"
               "{ pwd; printf '%s\\n' \"$@\"; } > \"$d/.run$n\"\n"
               "mv \"$d/.run$n\" \"$d/run$n\"\n"
               "while [ ! -f \"$d/release\" ]; do sleep 0.05; done\n");
    fs::permissions(program, fs::perms::owner_all);
    windows.set_program(program);
  }
  // Waits up to about two seconds (200 turns of 10 ms). The streams file is written before the
  // record is renamed into place, so once the record is there, its streams file is complete too.
  std::string run_record(int n) {
    for (int i = 0; i < 200 && !fs::exists(bin / ("run" + std::to_string(n))); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(bin / ("run" + std::to_string(n)));
  }
  void release_windows() {
    write_file(bin / "release", "");
    for (int i = 0; i < 200 && windows.any_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  fs::path bin = root / "bin";
  fs::path program = bin / "vesk";
  LoginWindows windows;
  RefusedSessions refused;
};

TEST_F(LoginWindowProcess, OpensTheWindowAndTracksEveryProcess) {
  refused.add("instagram");
  EXPECT_FALSE(windows.any_running());
  Json result = open_auth_window(windows, refused, "Instagram", "https://www.instagram.com/accounts/login/",
                                 WindowGeometry{100, 50, 1200, 800});
  EXPECT_EQ(result, (Json{{"ok", true}}));
  EXPECT_FALSE(refused.contains("instagram"));
  // The release names the service in lower case although the call passed "Instagram"; the command
  // line below keeps the caller's spelling.
  EXPECT_EQ(take_releases(), (decltype(take_releases()){{"compte", "instagram"}}));
  EXPECT_TRUE(fs::is_directory(profile_dir()));
  EXPECT_EQ(run_record(0),
            (root / "base").string() + "\n--auth\nInstagram\nhttps://www.instagram.com/accounts/login/\n450\n100\n");
  // The window writes to the application's own streams.
  EXPECT_EQ(read_file(bin / "streams0"),
            fs::read_symlink("/proc/self/fd/1").string() + "\n" + fs::read_symlink("/proc/self/fd/2").string() + "\n");
  EXPECT_TRUE(windows.any_running());

  // A second window: both tracked, none left unwatched.
  EXPECT_EQ(open_auth_window(windows, refused, "", "https://x.com/login", std::nullopt), (Json{{"ok", true}}));
  EXPECT_EQ(take_releases(), (decltype(take_releases()){{"compte", std::nullopt}}));
  // The blank line is the empty service name, still passed as an argument so that the link keeps
  // its place. Without a main window the coordinates are left out.
  EXPECT_EQ(run_record(1), (root / "base").string() + "\n--auth\n\nhttps://x.com/login\n");
  // No release file exists, so both scripts are still looping and have to be ended. One line comes
  // back per process, and the second call finds nothing left.
  auto lines = windows.terminate_all(std::chrono::milliseconds(500));
  EXPECT_EQ(lines, (std::vector<std::string>(2, "[Cleanup] Auth popup process terminated.")));
  EXPECT_FALSE(windows.any_running());
  EXPECT_TRUE(windows.terminate_all().empty());
}

// The process ends by itself here, without terminate_all(), so any_running() has to notice the
// exit on its own.
TEST_F(LoginWindowProcess, ClosedWindowsLetTheProfileGo) {
  ASSERT_EQ(open_auth_window(windows, refused, "vimeo", "https://vimeo.com/log_in", std::nullopt)["ok"], true);
  release_windows();
  EXPECT_FALSE(windows.any_running());
}

TEST_F(LoginWindowProcess, FailuresAreResultsAndLogged) {
  refused.add("reddit");
  Json no_link = open_auth_window(windows, refused, "Reddit", nullptr, std::nullopt);
  EXPECT_EQ(no_link["ok"], false);
  EXPECT_FALSE(refused.contains("reddit"));  // done before the failure
  EXPECT_EQ(open_auth_window(windows, refused, "reddit", "file:///etc/passwd", std::nullopt)["ok"], false);
  windows.set_program(bin / "missing");
  Json missing = open_auth_window(windows, refused, "reddit", "https://reddit.com/login", std::nullopt);
  EXPECT_EQ(missing["ok"], false);
  EXPECT_FALSE(windows.any_running());
  // The capital R ties this log line to the first call, the one with the null link; the later
  // calls pass "reddit".
  EXPECT_NE(read_file(root / "documents" / "app.log").find("open_auth_window failed for service=Reddit: "),
            std::string::npos);
}

}  // namespace
}  // namespace vesk

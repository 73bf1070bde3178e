/*
 * Drives run_launch_sequence through a fake set of services and checks what ran, in what order,
 * and which exit status came back. FakeLaunch fills a LaunchServices with lambdas that append a
 * line to one call list or return a preset answer. A test sets the presets first, then calls run
 * with the arguments after the program path, and finally compares the list, the status and the
 * text written to the fake output. The cases cover dispatch on the first argument, uninstalling, a
 * second start, missing tools, leftover web-view processes and failures.
 */
#include "app/shell/launch_sequence.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vesk {
namespace {

// Every service of the launch sequence as a fake that records what ran.
struct FakeLaunch {
  // Tests compare this list as a whole where they can, so an extra call, a missing one or a
  // swapped pair fails just like a wrong name.
  std::vector<std::string> calls;
  std::istringstream in;
  std::ostringstream out;
  bool first_instance = true;
  // The record of the instance that already runs. Its version is what the close question receives,
  // which is why the tests expect "ask 1.0.0" and not the 2.0.0 of the starting copy.
  std::optional<Json> owner = Json{{"pid", 42}, {"version", "1.0.0"}, {"appimage", ""}};
  bool other_appimage = false;
  bool user_agrees = false;
  bool closes = false;
  // Empty means the old AppImage was not replaced, so the sequence has no command to relaunch.
  std::optional<Argv> relaunch;
  bool window_answers = true;
  bool tools_complete = true;  // after the installer, when one was needed
  bool terminal = false;
  std::vector<std::uint32_t> orphans;  // what the web-view snapshot finds
  // Replaceable after construction, because the service calls through this member instead of
  // holding its own copy. The failure tests swap in a throwing function this way, and log_main
  // works alike.
  std::function<void(bool)> main = [this](bool tray) { calls.push_back(tray ? "main(tray)" : "main"); };
  std::function<void(const std::string&)> log_main = [this](const std::string& m) { calls.push_back("MAIN " + m); };
  LaunchServices s;

  // The lambdas capture this and the services hold pointers to the two streams, so a fake has to
  // stay where it was built. Moving it would leave the services pointing at the old object.
  explicit FakeLaunch(std::string input = "") : in(std::move(input)) {
    // Builds a service that takes no arguments and records a fixed text. The inner lambda copies
    // the text, since the parameter is gone by the time the service runs.
    auto note = [this](std::string what) { return [this, what] { calls.push_back(what); }; };
    s.gpu_rule = note("gpu_rule");
    s.auth_popup_main = [this](const Argv& a) {
      std::string line = "auth_popup";
      for (size_t i = 1; i < a.size(); ++i) line += " " + a[i];
      // The popup expects its own name in argv[0]. Any other value adds a suffix to the recorded
      // line, so the dispatch case also proves that the program path and "--auth" were replaced.
      calls.push_back(line + (a[0] == "auth_popup" ? "" : " (bad argv[0])"));
    };
    s.start_bin_install = note("installer window");
    s.uninstall_route = [this](const Argv& a) {
      calls.push_back("uninstall(" + std::to_string(a.size()) + ")");
      // A status that differs from the 0 and 1 used elsewhere, so a test can tell that the
      // uninstaller's own result was passed through.
      return 7;
    };
    s.single_instance_is_first = [this] {
      calls.push_back("lock");
      return first_instance;
    };
    s.running_instance_info = [this] { return owner; };
    s.is_other_appimage = [this](const std::optional<Json>&, const std::string&) { return other_appimage; };
    s.ask_close_vesk_gui = [this](const Json& v) {
      calls.push_back("ask " + v.get<std::string>());
      return user_agrees;
    };
    s.close_running_vesk = [this](const Json&) {
      calls.push_back("close running");
      return closes;
    };
    s.replace_old_appimage = [this](const Json&, const std::string&, const Json&, const Json&) { return relaunch; };
    s.app_version = [] { return Json("2.0.0"); };
    s.start_detached = [this](const Argv& a) { calls.push_back("relaunch " + a[0]); };
    s.wait_and_focus_existing_main_window = [this] {
      calls.push_back("show request");
      return window_answers;
    };
    s.send_file_to_running_instance = [this](const std::filesystem::path& p) {
      calls.push_back("hand over " + p.string());
      // Reports a failed hand-over each time, which lets the second-start test show that the
      // result does not change the exit status.
      return false;
    };
    s.telemetry_start = note("telemetry_start");
    s.write_crash_log = [this](const std::string& type, const std::string& what, const std::string&) {
      calls.push_back("crash block " + type + ": " + what);
    };
    s.telemetry_crash_now = note("crash report");
    s.tool_gate = [this] {
      calls.push_back("tool gate");
      return tools_complete;
    };
    s.start_background_tool_update = note("background tool update");
    s.snapshot_webview_pids = [this] {
      calls.push_back("webview snapshot");
      return orphans;
    };
    s.start_webview_cleanup = [this](std::vector<std::uint32_t> pids) {
      std::string line = "webview cleanup";
      for (std::uint32_t pid : pids) line += " " + std::to_string(pid);
      calls.push_back(line);
    };
    s.startup_mark = [this](const std::string& m) { calls.push_back("mark " + m); };
    s.log_main = [this](const std::string& m) { log_main(m); };
    s.log_critical = [this](const std::string& m, const std::string& d) {
      calls.push_back("CRITICAL " + m + " | " + d);
    };
    // Info lines are dropped on purpose: recording them would tie the expected call lists to log
    // wording.
    s.log_info = [](const std::string&) {};
    s.log_file = [] { return std::filesystem::path("/data/app.log"); };
    s.main = [this](bool tray) { main(tray); };
    s.in = &in;
    s.out = &out;
    s.stdin_is_terminal = [this] { return terminal; };
  }
  // Puts the program path in front, so the tables list user arguments only. With {"--uninstall",
  // "--purge", "x"} the sequence gets four entries and the uninstaller is expected to get two.
  int run(Argv argv) {
    argv.insert(argv.begin(), "/opt/vesk");
    return run_launch_sequence(argv, s);
  }
};

using Calls = std::vector<std::string>;
// clang-format off
const Calls kNormalStart = {"gpu_rule", "lock", "telemetry_start", "tool gate", "background tool update",
                            "mark before_zombie_snapshot", "webview snapshot", "mark after_zombie_snapshot",
                            "MAIN Starting main()...", "main"};
// clang-format on

TEST(LaunchSequence, DispatchOnTheFirstArgumentOnly) {
  // Only the first user argument selects a route. "--auth" after a file name and "--setup-bin"
  // after "--tray" therefore lead to a normal start, and "--tray" merely changes what main is
  // told.
  struct Case {
    Argv argv;
    int status;
    Calls calls;
  } cases[] = {
      {{}, 0, kNormalStart},
      {{"--auth", "svc", "https://x.test", "10", "20"}, 0, {"gpu_rule", "auth_popup svc https://x.test 10 20"}},
      {{"--setup-bin"}, 0, {"gpu_rule", "installer window"}},
      {{"--uninstall", "--purge", "x"}, 7, {"gpu_rule", "lock", "uninstall(2)"}},
      {{"file.mp4", "--auth", "svc", "u"}, 0, kNormalStart},
      {{"--tray", "--setup-bin"},
       0,
       {"gpu_rule", "lock", "telemetry_start", "tool gate", "background tool update", "mark before_zombie_snapshot",
        "webview snapshot", "mark after_zombie_snapshot", "MAIN Starting main()...", "main(tray)"}},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case keeps the calls of one row out of the next.
    FakeLaunch f;
    EXPECT_EQ(f.run(c.argv), c.status) << testing::PrintToString(c.argv);
    EXPECT_EQ(f.calls, c.calls) << testing::PrintToString(c.argv);
  }
}

// The login window is a separate route with its own handler: an exception there is logged with its
// type and message, yet the status stays 0, unlike a failure of the main start.
TEST(LaunchSequence, AFailingLoginWindowIsLoggedAndExitsZero) {
  FakeLaunch f;
  f.s.auth_popup_main = [](const Argv&) { throw std::runtime_error("no display"); };
  EXPECT_EQ(f.run({"--auth", "svc", "u"}), 0);
  EXPECT_EQ(f.calls.back(), "CRITICAL Auth popup process crashed: no display | std::runtime_error: no display");
}

// An empty line accepts the default Y, while end of input refuses, so a closed stdin never counts
// as consent. "--purge" or "--keep-data" marks a scripted run, which skips the question and goes
// straight to closing. Status 1 must come with the "Close Vesk first" line, and 7 without it.
TEST(LaunchSequence, UninstallWhileAnotherInstanceRuns) {
  struct Case {
    const char* name;
    Argv argv;
    std::string answer;
    bool closes;
    int status;
    bool asked;
    bool closed_tried;
  } cases[] = {
      {"empty answer consents", {"--uninstall"}, "\n", true, 7, true, true},
      {"yes", {"--uninstall"}, "yes\n", true, 7, true, true},
      {"n refuses", {"--uninstall"}, "n\n", true, 1, true, false},
      {"NO with blanks refuses", {"--uninstall"}, "  No \n", true, 1, true, false},
      {"end of input refuses", {"--uninstall"}, "", true, 1, true, false},
      {"scripted: no question", {"--uninstall", "--purge"}, "", true, 7, false, true},
      {"scripted keep-data", {"--uninstall", "--keep-data"}, "", true, 7, false, true},
      {"the instance stays open", {"--uninstall", "--purge"}, "", false, 1, false, true},
  };
  for (const auto& c : cases) {
    FakeLaunch f(c.answer);
    f.first_instance = false;
    f.closes = c.closes;
    EXPECT_EQ(f.run(c.argv), c.status) << c.name;
    std::string out = f.out.str();
    EXPECT_EQ(out.find("Vesk is open. Close it to continue? [Y/n] ") != std::string::npos, c.asked) << c.name;
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "close running") == 1, c.closed_tried) << c.name;
    EXPECT_EQ(out.find("Close Vesk first, then run the uninstall again.\n") != std::string::npos, c.status == 1)
        << c.name;
  }
  // Consent and a working close are both preset here, so the missing record is the one thing left
  // that can cause status 1.
  FakeLaunch no_owner("y\n");
  no_owner.first_instance = false;
  no_owner.owner = std::nullopt;
  no_owner.closes = true;
  EXPECT_EQ(no_owner.run({"--uninstall"}), 1) << "no record: nothing to close";
}

TEST(LaunchSequence, SecondStartHandsOverOrStartsAlone) {
  {
    FakeLaunch f;
    f.first_instance = false;
    // Set directly on the services, because the sequence takes the file from this field and the
    // test does no scanning of the arguments.
    f.s.startup_file = "/m/a.mp4";
    EXPECT_EQ(f.run({"--tray", "/m/a.mp4"}), 0);
    EXPECT_EQ(f.calls, (Calls{"gpu_rule", "lock", "show request", "hand over /m/a.mp4"}))
        << "a failed hand-over still ends the second start";
  }
  {
    FakeLaunch f;
    f.first_instance = false;
    f.window_answers = false;
    EXPECT_EQ(f.run({}), 0);
    Calls expected = kNormalStart;
    // Position 2 is right after "gpu_rule" and "lock". A running instance that does not answer
    // adds this one step, and the rest of the start is unchanged.
    expected.insert(expected.begin() + 2, "show request");
    EXPECT_EQ(f.calls, expected);
  }
  {
    FakeLaunch f;  // another AppImage, the user declines: hand over to the running one
    f.first_instance = false;
    f.other_appimage = true;
    EXPECT_EQ(f.run({}), 0);
    EXPECT_EQ(f.calls, (Calls{"gpu_rule", "lock", "ask 1.0.0", "show request"}));
  }
  {
    FakeLaunch f;  // closed and replaced: the new copy starts from the old place
    f.first_instance = false;
    f.other_appimage = f.user_agrees = f.closes = true;
    // With a relaunch command present, the list ends at the relaunch: this process starts neither
    // telemetry nor the window.
    f.relaunch = Argv{"/apps/Vesk.AppImage"};
    EXPECT_EQ(f.run({}), 0);
    EXPECT_EQ(f.calls, (Calls{"gpu_rule", "lock", "ask 1.0.0", "close running", "relaunch /apps/Vesk.AppImage"}));
  }
  {
    FakeLaunch f;  // closed, not replaced: this process goes on holding the lock
    f.first_instance = false;
    f.other_appimage = f.user_agrees = f.closes = true;
    EXPECT_EQ(f.run({}), 0);
    Calls expected = kNormalStart;
    expected.insert(expected.begin() + 2, {"ask 1.0.0", "close running"});
    EXPECT_EQ(f.calls, expected);
  }
}

// The tool gate runs before the background update and the web-view snapshot, so a false result
// leaves neither of them in the list. The status is still 0.
TEST(LaunchSequence, ToolsStillMissingEndTheStartWithoutAWindow) {
  FakeLaunch f;
  f.tools_complete = false;
  EXPECT_EQ(f.run({}), 0);
  EXPECT_EQ(f.calls, (Calls{"gpu_rule", "lock", "telemetry_start", "tool gate"}));
}

// The cleanup and its mark appear only when the snapshot finds process ids; the normal list has
// neither. The ids must be passed on unchanged and before main starts.
TEST(LaunchSequence, OrphanedWebviewProcessesAreHandedToTheBackgroundKillBeforeMain) {
  FakeLaunch f;
  f.orphans = {4100, 7212};
  EXPECT_EQ(f.run({}), 0);
  EXPECT_EQ(f.calls, (Calls{"gpu_rule", "lock", "telemetry_start", "tool gate", "background tool update",
                            "mark before_zombie_snapshot", "webview snapshot", "mark after_zombie_snapshot",
                            "webview cleanup 4100 7212", "mark zombie_cleanup_launched_background",
                            "MAIN Starting main()...", "main"}));
}

TEST(LaunchSequence, FailurePathReportsAndExitsOne) {
  for (bool terminal : {false, true}) {
    FakeLaunch f("\n");
    f.terminal = terminal;
    f.main = [](bool) { throw std::runtime_error("window creation failed"); };
    EXPECT_EQ(f.run({}), 1) << "a failed start is never reported as a success";
    // The last four calls are the failure report; the normal steps before them are covered
    // elsewhere.
    Calls tail(f.calls.end() - 4, f.calls.end());
    EXPECT_EQ(tail, (Calls{"MAIN CRITICAL ERROR IN MAIN: window creation failed",
                           "CRITICAL Fatal error, application exiting: window creation failed | "
                           "std::runtime_error: window creation failed",
                           "crash block std::runtime_error: window creation failed", "crash report"}));
    std::string expected =
        "CRITICAL ERROR: window creation failed\nDetails logged to: /data/app.log\nPress Enter to exit...";
    // Only the beginning is compared, so output after the prompt does not matter.
    EXPECT_EQ(f.out.str().substr(0, expected.size()), expected);
    // With a terminal the Enter is read; without one nothing is waited for.
    EXPECT_EQ(f.in.tellg() == std::streampos(1) || f.in.eof(), terminal) << terminal;
  }
}

// Telemetry starts before main, so the error text still reaches the output and the status is 1,
// but no line with the MAIN prefix may be recorded.
TEST(LaunchSequence, AFailureOutsideMainSkipsTheMainLine) {
  FakeLaunch f;
  f.s.telemetry_start = [] { throw std::runtime_error("boom"); };
  EXPECT_EQ(f.run({}), 1);
  EXPECT_EQ(std::count_if(f.calls.begin(), f.calls.end(), [](const std::string& c) { return c.starts_with("MAIN"); }),
            0);
  EXPECT_NE(f.out.str().find("CRITICAL ERROR: boom\n"), std::string::npos);
}

TEST(LaunchSequence, AnUnwritableTraceNeverStopsTheStart) {
  FakeLaunch f;
  // Replacing the member is enough, since the service forwards to it. The throw hits the "Starting
  // main()..." line, and main must still run after it.
  f.log_main = [](const std::string&) { throw std::runtime_error("read-only"); };
  EXPECT_EQ(f.run({}), 0);
  EXPECT_EQ(f.calls.back(), "main");
}

}  // namespace
}  // namespace vesk

// The desktop integration as the page and the desktop see it: the theme from
// each desktop source, start with the session across a restart, the "Open
// with" entry in the desktop's MIME database, notifications through the
// desktop's clients, and the frame and resize commands.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/core/folders.h"
#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/shell/desktop_integration.h"
#include "app/shell/frame_state.h"
#include "app/shell/tray.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// Creates a shell script that the code under test can start as a program. The body comes without
// its "#!/bin/sh" line, and the mode is set to owner read, write and execute, because a file
// without the execute bit would not be run from PATH.
void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// The order of the members matters: they are built from top to bottom, so home exists before the
// variables that take its path, and backend is built last, under the finished environment. The
// folder dir and log() come from the base class.
class DesktopCommands : public test::UserDataTest {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  ScopedEnv data{"XDG_DATA_HOME", (home / "data").string()};
  // Starts unset so that the launch command does not depend on how the tests themselves were
  // started. A test that needs an AppImage sets its own value.
  ScopedEnv appimage{"APPIMAGE", std::nullopt};
  ScopedEnv gsettings_backend{"GSETTINGS_BACKEND", std::nullopt};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  Backend backend;

  // Runs a command by name through dispatch_command, with its arguments as a JSON array. A braced
  // literal such as {true} becomes the array [true], and leaving it out sends an empty array.
  Json call(const std::string& name, const Json& args = Json::array()) { return dispatch_command(backend, name, args); }
};

// kde_scheme gives a value only for a dark palette, so a light one, a malformed one and a missing
// one all look the same here. The limit lies between the sums 383 and 384: 127+128+128 is dark,
// 128+128+128 is not. When the section is repeated the later colour wins, and one line that is not
// ini or not UTF-8 discards the whole text, even after a good colour.
TEST(KdeScheme, BackgroundOfTheWindowPalette) {
  struct Case {
    const char* text;
    bool dark;
  } cases[] = {
      {"[Colors:Window]\nBackgroundNormal=35,38,41\n", true},
      {"[Colors:Window]\nBackgroundNormal=239,240,241\n", false},
      {"[Colors:Window]\nBackgroundNormal=127,128,128\n", true},  // sum 383
      {"[Colors:Window]\nBackgroundNormal=128,128,128\n", false},
      {"[Colors:Window]\nBackgroundNormal=35,38,41,255\n", true},  // fourth field ignored
      {"[Colors:Window]\nBackgroundNormal=35,38\n", false},
      {"[Colors:Window]\nBackgroundNormal=35.5,38,41\n", false},
      {"[Colors:Window]\nbackgroundnormal = 35, 38 ,41\n", true},
      {"[Colors:Window]\nBackgroundNormal: 1,2,3\n", true},
      {"# comment\n; another\n\n[General]\nName=x\n[Colors:Window]\nBackgroundNormal=1,2,3\n", true},
      {"[Colors:Window]\nBackgroundNormal=1,2,3\n[Colors:Window]\nBackgroundNormal=200,200,200\n", false},
      {"[Colors:Window]\nBackgroundNormal=200,200,200\n[Colors:Window]\nBackgroundNormal=1,2,3\n", true},
      {"[Colors:Window]\nBackgroundNormal=1,2,3\nthis line is not ini\n", false},
      {"BackgroundNormal=1,2,3\n[Colors:Window]\nBackgroundNormal=1,2,3\n", false},  // key before a section
      {"[Colors:View]\nBackgroundNormal=1,2,3\n", false},
      {"[Colors:Window]\nBackgroundNormal=\n", false},
      {"[Colors:Window]\nBackgroundNormal=1,2,3\nName=\xff\n", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::kde_scheme(c.text).has_value(), c.dark) << c.text;
}

// Each desktop source, as the desktop keeps it: GNOME's color-scheme read by
// the real gsettings from its key file, KDE's palette in kdeglobals.
TEST_F(DesktopCommands, SystemThemeFromEachDesktopSource) {
  // With the keyfile backend gsettings reads a plain file below XDG_CONFIG_HOME, so the test can
  // write the GNOME setting itself without a settings service or a session bus.
  ScopedEnv keyfile{"GSETTINGS_BACKEND", "keyfile"};
  fs::path gnome = home / "config" / "glib-2.0" / "settings" / "keyfile";
  fs::path kde = home / "config" / "kdeglobals";
  // An absent optional means that the desktop's file does not exist. GNOME's "default" expresses
  // no preference, so the palette 35,38,41 decides and gives "dark"; with neither source the
  // answer is "light".
  struct Case {
    std::optional<std::string> gnome_scheme, kde_background;
    const char* theme;
  } cases[] = {
      {std::nullopt, std::nullopt, "light"},    {"prefer-dark", std::nullopt, "dark"},
      {"prefer-light", std::nullopt, "light"},  {"default", "35,38,41", "dark"},
      {"prefer-light", "239,240,241", "light"}, {std::nullopt, "35,38,41", "dark"},
      {"prefer-dark", "239,240,241", "dark"},  // GNOME answers first
  };
  for (const auto& c : cases) {
    // Both files go before each row, otherwise a row without a source would still see the one left
    // by the row before. Removing a file that is not there is no error, so the first row passes
    // here too.
    fs::remove(gnome);
    fs::remove(kde);
    // The value keeps its single quotes because the key file holds GVariant text, where a string
    // is written as 'prefer-dark'.
    if (c.gnome_scheme) write_file(gnome, "[org/gnome/desktop/interface]\ncolor-scheme='" + *c.gnome_scheme + "'\n");
    if (c.kde_background) write_file(kde, "[Colors:Window]\nBackgroundNormal=" + *c.kde_background + "\n");
    EXPECT_EQ(desktop::system_theme(), c.theme)
        << c.gnome_scheme.value_or("-") << " " << c.kde_background.value_or("-");
    // The page's "system" theme follows it; a chosen theme does not ask.
    write_file(dir / "app_settings.json", "{\"appTheme\": \"system\"}");
    EXPECT_EQ(startup_scheme(), c.theme);
    // The rows whose desktop answer is "dark" give this check its weight: the same call must now
    // return "light" from the setting alone.
    write_file(dir / "app_settings.json", "{\"appTheme\": \"light\"}");
    EXPECT_EQ(startup_scheme(), "light");
  }
}

TEST_F(DesktopCommands, AHangingGsettingsIsStoppedAndKdeDecides) {
  TempDir bin;
  // exec replaces the shell with sleep, so stopping the started process stops the sleep itself.
  // Without it a child could live on for 30 seconds and hold the output open.
  write_script(bin / "gsettings", "exec sleep 30\n");
  write_file(home / "config" / "kdeglobals", "[Colors:Window]\nBackgroundNormal=35,38,41\n");
  // The folder with the script comes first, so it is found before an installed gsettings. The
  // system folders stay behind it because the script needs sleep.
  ScopedEnv path{"PATH", bin.path().string() + ":/usr/bin:/bin"};
  // "dark" can only come from kdeglobals here, since the answer without any source is "light".
  EXPECT_EQ(desktop::system_theme(), "dark");
}

TEST_F(DesktopCommands, StartWithTheSessionSurvivesARestart) {
  // A fixed path makes the Exec line below predictable.
  set_own_program_path("/opt/vesk/vesk");
  fs::path entry = home / "config" / "autostart" / "vesk.desktop";
  EXPECT_EQ(call("get_launch_at_startup"), (Json{{"ok", true}, {"enabled", false}}));
  write_file(dir / "app_settings.json", "{\"appTheme\": \"dark\"}");

  EXPECT_EQ(call("set_launch_at_startup", {true}), (Json{{"ok", true}, {"enabled", true}}));
  EXPECT_NE(read_file(entry).find("Exec=\"/opt/vesk/vesk\" \"--tray\"\n"), std::string::npos);
  // The file is compared as parsed JSON, so spacing and key order do not matter, but a lost or an
  // extra key fails.
  EXPECT_EQ(Json::parse(read_file(dir / "app_settings.json")), (Json{{"appTheme", "dark"}, {"startWithWindows", true}}))
      << "the setting is stored beside the page's others, and nothing else is added";
  {
    Backend restarted;  // the entry, not memory, is the state
    EXPECT_EQ(dispatch_command(restarted, "get_launch_at_startup", Json::array()),
              (Json{{"ok", true}, {"enabled", true}}));
  }
  // The flag may also come as a number: 0 switches the start off just as false would.
  EXPECT_EQ(call("set_launch_at_startup", {0}), (Json{{"ok", true}, {"enabled", false}}));
  EXPECT_FALSE(fs::exists(entry));
  // A missing key would read as null, which is not equal to false, so this also shows that the
  // setting is stored as false and not dropped.
  EXPECT_EQ(Json::parse(read_file(dir / "app_settings.json"))["startWithWindows"], false);

  // A folder that cannot be made: refused, the setting untouched.
  fs::remove_all(home / "config");
  // A regular file in place of the config folder makes creating "autostart" below it fail,
  // whatever rights the user running the tests has.
  write_file(home / "config", "a file where the folder goes");
  Json failed = call("set_launch_at_startup", {true});
  // "enabled" reports the state after the failed try, not the state that was asked for.
  EXPECT_EQ(failed, (Json{{"ok", false}, {"enabled", false}}));
  EXPECT_EQ(Json::parse(read_file(dir / "app_settings.json"))["startWithWindows"], false);
  EXPECT_NE(log().find("[ERROR] Autostart registry write failed: "), std::string::npos) << log();
}

TEST_F(DesktopCommands, OpenWithEntryListsVeskForMediaTypesWithoutTakingTheDefault) {
  fs::path entry = home / "data" / "applications" / "vesk.desktop";
  // No packaged build is in force yet, so the command must refuse and leave no entry behind.
  EXPECT_EQ(call("register_context_menu"),
            (Json{{"ok", false}, {"error", "Only available in the packaged app, not in dev mode"}}));
  EXPECT_FALSE(fs::exists(entry));

  // The user's own default for MP4 files, through another application.
  fs::path other = entry.parent_path() / "other.desktop";
  // This rival entry uses the program true, which exists, because the desktop skips an entry whose
  // program it cannot find.
  write_file(other, "[Desktop Entry]\nType=Application\nName=O\nExec=true %f\nMimeType=video/mp4;\n");
  write_file(home / "config" / "mimeapps.list", "[Default Applications]\nvideo/mp4=other.desktop\n");

  AppFolders folders = app_folders();
  // Only base_dir changes, so the icon is taken from the test's program folder while the data
  // folder stays the one of the fixture.
  folders.base_dir = home / "program";
  set_app_folders(folders);
  write_file(home / "program" / "assets" / "vesk_icon_64.png", "icon bytes");
  // A program path with a space, quotes and a dollar sign, as the desktop
  // must read it back (the desktop ignores an entry whose program is missing).
  fs::path program = home / "My Apps" / "Vesk \"1\" $x.AppImage";
  // The script writes each argument it gets on a line of its own, so the file "launched" shows
  // both the number of arguments and their text.
  write_script(program, "printf '%s\\n' \"$@\" > '" + (home / "launched").string() + "'\n");
  {
    // A build from source says, before any try, that it cannot offer itself.
    ScopedPackagedBuild from_source(false);
    EXPECT_EQ(call("is_context_menu_registered"),
              (Json{{"ok", true},
                    {"registered", false},
                    {"available", false},
                    {"reason", "Only available in the packaged app, not in dev mode"}}));
  }
  ScopedPackagedBuild packaged(true);
  // The entry names the AppImage file only when the build counts as packaged and APPIMAGE is set,
  // so both are in force from here to the end.
  ScopedEnv app{"APPIMAGE", program.string()};
  EXPECT_EQ(call("is_context_menu_registered"), (Json{{"ok", true}, {"registered", false}, {"available", true}}));
  EXPECT_EQ(call("register_context_menu"), (Json{{"ok", true}}));
  EXPECT_EQ(call("is_context_menu_registered"), (Json{{"ok", true}, {"registered", true}, {"available", true}}));
  std::string text = read_file(entry);
  // Two escapes lie on top of each other. Exec quoting turns the quote into \" and the dollar sign
  // into \$, then the key file doubles each backslash, which gives \\" and \\$ in the file. The %f
  // stays outside the quotes, where it is still a field code.
  EXPECT_NE(text.find("\nExec=\"" + home.path().string() + "/My Apps/Vesk \\\\\"1\\\\\" \\\\$x.AppImage\" %f\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nCategories=AudioVideo;\nNoDisplay=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=" + (dir / "vesk_icon_64.png").string() + "\n"), std::string::npos)
      << "the icon copy in the data folder, which outlives a mounted program folder";
  EXPECT_EQ(read_file(dir / "vesk_icon_64.png"), "icon bytes");
  // The validator is an optional tool, so the check is skipped on a machine without it.
  if (process::which("desktop-file-validate")) {
    process::RunResult valid = process::run_capture({"desktop-file-validate", entry.string()});
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
  }

  // The desktop's own tools see it as a handler, not as the default.
  process::RunResult gio = process::run_capture({"gio", "mime", "video/mp4"});
  EXPECT_NE(gio.out.find("vesk.desktop"), std::string::npos) << gio.out << gio.err;
  process::RunResult subtitle = process::run_capture({"gio", "mime", "application/x-subrip"});
  EXPECT_NE(subtitle.out.find("vesk.desktop"), std::string::npos) << subtitle.out;
  process::RunResult chosen = process::run_capture({"xdg-mime", "query", "default", "video/mp4"});
  EXPECT_EQ(chosen.out, "other.desktop\n") << "the user's default stays: " << chosen.err;
  EXPECT_TRUE(fs::exists(entry.parent_path() / "mimeinfo.cache")) << "the MIME cache was refreshed";
  // Opened through the entry, the program gets the file as its one argument.
  fs::path clip = home / "my clip.mp4";
  write_file(clip, "x");
  process::RunResult launched = process::run_capture({"gio", "launch", entry.string(), clip.string()});
  EXPECT_EQ(launched.exit_code, 0) << launched.err;
  // The launcher may return before the script has run, so the test polls for its output, at most
  // 200 times 50 ms, which is 10 seconds.
  for (int i = 0; i < 200 && !fs::exists(home / "launched"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(home / "launched"), clip.string() + "\n");
  EXPECT_NE(read_file(entry.parent_path() / "mimeinfo.cache").find("vesk.desktop;"), std::string::npos);

  // Unregistering takes exactly the entry away.
  EXPECT_EQ(call("unregister_context_menu"), (Json{{"ok", true}}));
  EXPECT_EQ(call("unregister_context_menu"), (Json{{"ok", true}})) << "twice is fine";
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(entry.parent_path() / "other.desktop"));
  EXPECT_EQ(read_file(home / "config" / "mimeapps.list"), "[Default Applications]\nvideo/mp4=other.desktop\n");
  EXPECT_EQ(call("is_context_menu_registered"), (Json{{"ok", true}, {"registered", false}, {"available", true}}));
}

TEST(OpenWithTypes, SortedUniqueWithTheAdditionsFirst) {
  std::vector<std::string> types = open_with_mime_types();
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  // Equal entries stand next to each other in a sorted list, so looking at neighbours is enough to
  // prove that there are no duplicates.
  EXPECT_EQ(std::adjacent_find(types.begin(), types.end()), types.end());
  for (const char* t : {"video/mp4", "video/x-matroska", "audio/ogg", "audio/mp4", "text/x-ssa", "application/x-subrip",
                        "image/avif", "image/png", "audio/flac"})
    EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << t;
  EXPECT_EQ(std::count(types.begin(), types.end(), "text/x-ssa"), 1);
  // This is the general type for unknown binary data; listing it would offer the program for files
  // that are not media at all.
  for (const auto& t : types) EXPECT_NE(t, "application/octet-stream");
}

TEST_F(DesktopCommands, NotificationsUseTheDesktopsClients) {
  TempDir bin;
  fs::path argv_file = home / "argv";
  // Builds a script that appends each of its arguments as a line to argv_file and ends with the
  // given status. It uses shell builtins only, because PATH holds nothing but the test's folder.
  auto recorder = [&](int status) {
    return "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + argv_file.string() + "'; done\nexit " +
           std::to_string(status) + "\n";
  };
  // Reading also deletes the file, so the next check sees only the arguments of the calls made
  // after this one.
  auto lines = [&] {
    std::vector<std::string> out;
    std::ifstream in(argv_file);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    fs::remove(argv_file);
    return out;
  };
  // A session bus is commonly found as a socket in this folder, so it must be unset as well before
  // the first call can count as having no bus.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", std::nullopt};
  ScopedEnv path{"PATH", bin.path().string()};
  write_script(bin / "notify-send", recorder(0));
  EXPECT_FALSE(desktop::notify("T", "M")) << "no session bus: nothing starts";
  EXPECT_FALSE(fs::exists(argv_file));
  fs::remove(bin / "notify-send");
  // Nothing listens at this address. It only has to be set, because the recording scripts never
  // connect to it.
  ScopedEnv session{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  EXPECT_FALSE(desktop::notify("T", "M")) << "a session bus but no client";

  write_script(bin / "gdbus", recorder(0));
  EXPECT_TRUE(desktop::notify("T", "M"));
  std::vector<std::string> gdbus = lines();
  // An ASSERT, because the indexes below would read past the end of a shorter list. Nine arguments
  // end with "--" at index 8, and the remaining eight are the parameters of the Notify call.
  ASSERT_EQ(gdbus.size(), 17u);
  // The "--" ends the options; without it the last value, -1, could be taken for one.
  EXPECT_EQ(gdbus[8], "--");
  // Texts go as GVariant string literals, so gdbus never reads them as numbers.
  EXPECT_EQ(gdbus[11], "\"\"") << "no icon";
  EXPECT_EQ(gdbus[12], "\"T\"");
  EXPECT_EQ(gdbus[16], "-1");

  write_script(bin / "notify-send", recorder(1));
  EXPECT_FALSE(desktop::notify("Title", "", "/i.png")) << "a failing notify-send is not followed by gdbus";
  // Both scripts write to the same file, so this exact list also proves that gdbus did not run.
  // The empty message is still passed, as an empty last argument.
  EXPECT_EQ(lines(), (std::vector<std::string>{"--app-name=Vesk", "--icon=/i.png", "--", "Title", ""}));
}

TEST(TrayMenu, TheUpdateLineFollowsTheSelfUpdate) {
  struct Case {
    const char* status;
    const char* text;
  } cases[] = {{"ready", "Update to Vesk 2.1.0"},
               {"available", "Download Vesk 2.1.0"},
               {"downloading", "Downloading Vesk 2.1.0..."},
               {"idle", "Check for updates"},
               {"checking", "Check for updates"},
               {"failed", "Check for updates"},
               {"uptodate", "Check for updates"}};
  // The version appears only in the three states that have an update to offer or fetch; the others
  // fall back to the same line.
  for (const auto& c : cases) EXPECT_EQ(tray_update_text(c.status, "2.1.0"), c.text) << c.status;
  std::vector<tray::MenuLine> lines = tray_menu_items();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (tray::MenuLine{"open", "Open Vesk"}));
  EXPECT_EQ(lines[2], (tray::MenuLine{"quit", "Quit"}));
  EXPECT_FALSE(tray::available()) << "no Qt application, no tray";
  EXPECT_FALSE(tray::start(
      "", "", tray_menu_items, [](const std::string&) {}, [] {}));
}

TEST_F(DesktopCommands, FrameAndResizeCommandsAnswerAtOnce) {
  // The frame state is reached through a free function, not through the fixture's backend, so
  // values set earlier in the process must be cleared first.
  frame_state_reset_for_tests();
  EXPECT_EQ(call("get_desktop_shell"), (Json{{"ok", true}, {"available", true}}));
  // The answer is false because there is no window to paint, yet the scheme is remembered in the
  // frame state.
  EXPECT_EQ(call("set_frame_scheme", {"dark"}), (Json{{"ok", false}}));
  EXPECT_EQ(frame_state().scheme_page, "dark");
  EXPECT_EQ(call("set_frame_scheme", {"Dark"}), (Json{{"ok", false}}));
  // The answer is false for a bad name as well, so only the stored value tells a refused scheme
  // from one that was kept.
  EXPECT_EQ(frame_state().scheme_page, "dark") << "only light or dark";
  EXPECT_EQ(call("set_dark_frame", {true}), (Json{{"ok", false}})) << "no window yet";
  EXPECT_FALSE(frame_state().page_veil);
  for (const Json& mode : {Json("logs"), Json(640), Json(nullptr), Json("unknown")}) {
    // The array is spelled out because mode is already a Json value, and braces around a single
    // one may copy it instead of wrapping it, depending on the compiler.
    EXPECT_EQ(call("resize_window", Json::array({mode})), (Json{{"ok", true}}));
    EXPECT_EQ(call("apply_resize_instant", Json::array({mode})), (Json{{"ok", true}}));
  }
}

}  // namespace
}  // namespace vesk

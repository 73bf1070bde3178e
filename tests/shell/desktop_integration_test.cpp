/*
 * Checks the desktop entry files down to their exact text, and the functions that create and
 * remove them. The first tests call the writer and the quoting directly, while the later ones go
 * through autostart, the first run and the uninstall, which build on those files. The fixture
 * points HOME to a temporary folder and leaves the XDG variables unset, so entries land below
 * .config and .local/share there. Program path, packaged build and folders are shared by the
 * process, so a test sets the ones it depends on before its first call.
 */
#include "app/shell/desktop_integration.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/core/packaged_build.h"
#include "app/core/program_path.h"
#include "app/shell/backend.h"
#include "platform/desktop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;

// A failed write says the system's own reason and leaves no "<entry>.tmp".
TEST(DesktopEntries, AFailedWriteCarriesTheReasonAndLeavesNoTemporaryFile) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    fs::path entry;
    std::errc reason;
  };
  // The text goes to "<entry>.tmp" first and then takes the entry's place, and each row blocks one
  // of these steps. A folder under the temporary name stops the opening; a folder under the final
  // name stops the replacement, after which the temporary file must be gone.
  const Case cases[] = {
      {"the temporary name is a folder", [&] { fs::create_directories(dir / "a" / "x.desktop.tmp"); },
       dir / "a" / "x.desktop", std::errc::is_a_directory},
      {"the entry is a folder", [&] { fs::create_directories(dir / "b" / "x.desktop" / "inside"); },
       dir / "b" / "x.desktop", std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    try {
      desktop::write_text(c.entry, "[Desktop Entry]\n");
      // Reached only when write_text returns normally, which would hide the failure from the
      // caller.
      ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(c.reason)) << e.what();
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "a" / "x.desktop.tmp")) << "not ours: left alone";
  EXPECT_FALSE(fs::exists(dir / "b" / "x.desktop.tmp"));
}

TEST(DesktopEntries, ExecQuotingAndEntryText) {
  // A field code stays bare only when it is the whole argument, as %U; a percent sign elsewhere is
  // doubled, so %abc becomes "%%abc". In the long row d\e is first quoted as d\\e, and the key
  // file's escape then doubles both backslashes to four.
  struct Case {
    std::vector<std::string> argv;
    std::string exec;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"/opt/app/run", "%f"}, "\"/opt/app/run\" %f"},
      {{"%U", "%%", "%", "%abc"}, "%U %% \"%%\" \"%%abc\""},
      // Exec quoting, then the key file's escape: a"b`c$d\e reads back whole.
      {{"a\"b`c$d\\e"}, "\"a\\\\\"b\\\\`c\\\\$d\\\\\\\\e\""},
      {{"/my apps/vesk", "--tray"}, "\"/my apps/vesk\" \"--tray\""},
      // A line break in a path stays in its argument, written as its escape.
      {{"/a\nb/vesk", "x\ry"}, "\"/a\\nb/vesk\" \"x\\ry\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::desktop_exec(c.argv), c.exec) << c.exec;
  // The type list ends with a semicolon and the extra lines come last. An empty icon writes no
  // Icon line at all.
  EXPECT_EQ(desktop::desktop_entry("Vesk", {"/v"}, "", {"video/mp4", "audio/flac"}, {"NoDisplay=true"}),
            "[Desktop Entry]\nType=Application\nName=Vesk\nExec=\"/v\"\nTerminal=false\n"
            "MimeType=video/mp4;audio/flac;\nNoDisplay=true\n");
  EXPECT_EQ(desktop::desktop_entry("V", {"/v"}, "/i.png"),
            "[Desktop Entry]\nType=Application\nName=V\nExec=\"/v\"\nTerminal=false\nIcon=/i.png\n");
  // A title or a path with a line break, a tab or a backslash: every value
  // reads back whole, one key a line.
  EXPECT_EQ(desktop::desktop_entry("Two\nlines\\", {"/v"}, "/icons\nx/i\tb.png"),
            "[Desktop Entry]\nType=Application\nName=Two\\nlines\\\\\nExec=\"/v\"\nTerminal=false\n"
            "Icon=/icons\\nx/i\\tb.png\n");
  EXPECT_EQ(desktop::desktop_value("a\r\nb"), "a\\r\\nb");
}

class Desktop : public test::UserDataTest {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv appimage{"APPIMAGE", std::nullopt};
};

TEST_F(Desktop, AutostartEntryFollowsTheLaunchCommand) {
  // The expected entry text below contains this path, so it is fixed before the entry is made.
  set_own_program_path("/opt/vesk/vesk");
  fs::path entry = home / ".config" / "autostart" / "vesk.desktop";
  EXPECT_EQ(desktop::autostart_file("Vesk"), entry);
  EXPECT_FALSE(get_autostart_enabled());
  EXPECT_TRUE(set_autostart_enabled(false)) << "nothing to remove is a success";
  EXPECT_FALSE(fs::exists(entry.parent_path())) << "removing creates nothing";
  EXPECT_TRUE(set_autostart_enabled(true));
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Vesk\nExec=\"/opt/vesk/vesk\" \"--tray\"\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n");
  EXPECT_TRUE(get_autostart_enabled());
  {
    ScopedPackagedBuild packaged(true);
    ScopedEnv image("APPIMAGE", "/apps/Vesk.AppImage");
    // The launch command is the program alone; "--tray" is added only for the autostart entry.
    EXPECT_EQ(launch_argv(), (std::vector<std::string>{"/apps/Vesk.AppImage"}));
  }
  EXPECT_EQ(launch_argv(), (std::vector<std::string>{"/opt/vesk/vesk"})) << "AppImage counts only when packaged";
  EXPECT_TRUE(set_autostart_enabled(false));
  EXPECT_FALSE(fs::exists(entry));

  // A folder in the entry's place: the failure is logged, not raised.
  fs::create_directories(entry / "x");
  EXPECT_FALSE(set_autostart_enabled(true));
  EXPECT_NE(log().find("[ERROR] Autostart registry write failed: "), std::string::npos);
}

TEST_F(Desktop, SchemeFromTheSettingElseTheDesktop) {
  // Compared with system_theme() and not with a fixed word, because this fixture does not pin the
  // settings backend and the answer may differ between machines.
  EXPECT_EQ(startup_scheme(), system_theme()) << "no settings file";
  // Names are matched exactly: "Dark" with a capital and the unknown "auto" both end as "light".
  for (auto [theme, scheme] : {std::pair{"dark", "dark"}, {"light", "light"}, {"Dark", "light"}, {"auto", "light"}}) {
    test::write_file(dir / "app_settings.json", std::string("{\"appTheme\": \"") + theme + "\"}");
    EXPECT_EQ(startup_scheme(), scheme) << theme;
  }
  // Valid JSON, but a list and not an object, so there is no theme to look up and the result is
  // "light".
  test::write_file(dir / "app_settings.json", "[1]");
  EXPECT_EQ(startup_scheme(), "light");
}

TEST_F(Desktop, OpenWithIsRegisteredOnTheVeryFirstRunOnly) {
  // An installed AppImage, as the entry names it.
  AppFolders folders = app_folders();
  folders.base_dir = home / "program";
  set_app_folders(folders);
  test::write_file(home / "program" / "assets" / "vesk_icon_64.png", "icon bytes");
  fs::path program = home / "Apps" / "Vesk.AppImage";
  test::write_file(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  ScopedPackagedBuild packaged(true);
  ScopedEnv image("APPIMAGE", program.string());
  fs::path entry = home / ".local" / "share" / "applications" / "vesk.desktop";

  Backend backend;
  // The settings file does not exist yet, and that is what marks the very first run.
  EXPECT_TRUE(first_run_register_context_menu(backend, dir / "app_settings.json"));
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(read_file(entry).find("Exec=\"" + program.string() + "\" %f\n"), std::string::npos) << read_file(entry);

  // Stands for a user who removed the entry later. Even an empty settings object means that the
  // program has run before, so the entry must not come back.
  fs::remove(entry);
  test::write_file(dir / "app_settings.json", "{}");
  EXPECT_FALSE(first_run_register_context_menu(backend, dir / "app_settings.json"));
  EXPECT_FALSE(fs::exists(entry)) << "a later run leaves the user's choice alone";
}

TEST_F(Desktop, UninstallKeepsOrPurges) {
  AppFolders folders = app_folders();
  folders.user_data_root = home / "root";
  set_app_folders(folders);
  // Run before each row, because the row before has removed files that this one checks again.
  auto prepare = [&] {
    fs::create_directories(home / "root" / "bin");
    test::write_file(home / "root" / "bin" / "ffmpeg", "x");
    test::write_file(home / "root" / "vesk_icon_64.png", "x");
    test::write_file(home / "root" / "history.json", "[]");
    desktop::write_text(desktop::applications_file(), "x");
    desktop::write_text(desktop::autostart_file("Vesk"), "x");
  };
  // An absent answer is the end of the input, while "" is an empty line; both keep the data. " NO
  // " shows that spaces and case do not matter, and "extra" that an unknown argument is ignored.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> answer;
    int status;
    bool history_kept;
  } cases[] = {
      {{"--keep-data"}, std::nullopt, 0, true},
      {{"--purge", "extra"}, std::nullopt, 0, false},
      {{}, " NO ", 0, false},
      {{}, "", 0, true},
      {{}, std::nullopt, 0, true},  // end of input keeps the data
      {{"--purge", "--keep-data"}, std::nullopt, 2, true},
  };
  for (const auto& c : cases) {
    prepare();
    std::ostringstream out;
    std::vector<std::string> prompts;
    // The lambda takes the place of the terminal: it records each question and gives the row's
    // answer.
    int status = uninstall_route(c.args, out, [&](const std::string& p) {
      prompts.push_back(p);
      return c.answer;
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fs::exists(home / "root" / "history.json"), c.history_kept);
    // Contradicting options end with status 2 and the history still there, so the removal checks
    // below do not apply.
    if (c.status == 2) {
      EXPECT_EQ(out.str(), "Choose either --keep-data or --purge.\n");
      continue;
    }
    // The question is asked once, and only when no argument has already settled it.
    EXPECT_EQ(prompts.size(), c.args.empty() ? 1u : 0u);
    EXPECT_FALSE(fs::exists(home / "root" / "bin"));
    EXPECT_FALSE(fs::exists(desktop::autostart_file("Vesk")));
    std::string text = out.str();
    EXPECT_NE(text.find("Removed " + desktop::applications_file().string() + "\n"), std::string::npos);
    // Compares two truth values, so the line must appear when the history is kept and must be
    // missing when it is not.
    EXPECT_EQ(text.find("Settings and history kept in ") != std::string::npos, c.history_kept);
    EXPECT_TRUE(text.ends_with("Vesk is uninstalled.\n"));
  }
}

}  // namespace
}  // namespace vesk

/*
 * Checks the facts gathered for a diagnostic export: the version line of each external tool, the
 * overall shape of the system information, and the folder the zip is put in. Small shell scripts
 * in a temporary folder play the tools, and SystemFactSources lets the test say where each tool is
 * found, so installed ones don't affect the engine results.
 */
#include "app/telemetry/diagnostic_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/telemetry/diagnostics_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DiagnosticFacts : public ::testing::Test {
 protected:
  // The file must be made executable, since the path returned is run directly as a program.
  std::string script(const std::string& name, const std::string& body) {
    fs::path file = dir / name;
    test::write_file(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
    return file.string();
  }
  test::TempDir dir;
};

TEST_F(DiagnosticFacts, FirstLineOfAVersionRun) {
  struct Row {
    const char* name;
    std::string body;
    std::optional<std::string> line;
  };
  // Standard output is preferred, the error stream serves when it is empty, and a failure status
  // doesn't discard a line that was printed. In the last row exec replaces the shell, so stopping
  // the process at the timeout stops the sleep itself.
  const Row rows[] = {
      {"standard output", "echo '  tool 1.2  '; echo second", "tool 1.2"},
      {"error stream only", "echo 'tool 3' >&2", "tool 3"},
      {"a failure status with a line", "echo 'tool 4'; exit 3", "tool 4"},
      {"nothing", "exit 0", std::nullopt},
      {"only blanks", "echo '   '", std::nullopt},
      {"hangs", "exec sleep 30", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(diag_first_line(script("t", row.body), "--version", 2s), row.line) << row.name;
  EXPECT_EQ(diag_first_line((dir / "missing").string()), std::nullopt);
}

TEST_F(DiagnosticFacts, EachEngineOrNull) {
  SystemFactSources sources;
  // Answers to "-version" with a single dash and to nothing else, so the engine would come out
  // null if it were asked another way.
  std::string ffmpeg = script("ffmpeg", "[ \"$1\" = -version ] && echo 'ffmpeg version 5.1'");
  sources.binary_path = [&](const std::string& name) {
    return name == "ffmpeg" ? ffmpeg : (dir / ("absent-" + name)).string();
  };
  sources.gpu_snapshot = [] { return Json{{"adapters_error", ""}}; };
  Json info = collect_diagnostic_system_info(sources);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  // The order is part of the check, and it is not alphabetical, so the object must keep the order
  // of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"app", "python", "windows", "node", "engines", "gpu"}));
  EXPECT_EQ(info["engines"], (Json{{"yt-dlp", nullptr},
                                   {"gallery-dl", nullptr},
                                   {"ffmpeg", "ffmpeg version 5.1"},
                                   {"ffprobe", nullptr},
                                   {"gifsicle", nullptr}}));
  EXPECT_EQ(info["node"], nullptr);
  EXPECT_EQ(info["app"]["build"], "source");
  EXPECT_TRUE(info["windows"]["platform"].get<std::string>().starts_with("Linux-"));
}

// The zip goes to the folder named exactly "Desktop" in the home folder, else
// to the home folder itself (a translated or XDG-named one is not looked up).
TEST_F(DiagnosticFacts, TheDesktopFolderOrElseTheHomeFolder) {
  fs::path home = dir / "home";
  fs::create_directories(home);
  test::ScopedEnv home_env("HOME", home.string());
  test::ScopedEnv xdg("XDG_DESKTOP_DIR", (home / "Bureau").string());
  fs::create_directories(home / "Bureau");
  EXPECT_EQ(diag_desktop_dir(), home) << "no Desktop folder";
  // The name alone is not enough: a plain file called Desktop can't hold the zip, so the home
  // folder is still the answer.
  test::write_file(home / "Desktop", "a file, not a folder");
  EXPECT_EQ(diag_desktop_dir(), home);
  fs::remove(home / "Desktop");
  fs::create_directories(home / "Desktop");
  EXPECT_EQ(diag_desktop_dir(), home / "Desktop");
}

}  // namespace
}  // namespace vesk

/*
 * Checks how a finished file, or the folder that holds it, is shown through the desktop's
 * xdg-open. A script placed first on PATH stands in for the desktop: it records its arguments and
 * exits with the status a test chooses. The tests can therefore compare the JSON returned to the
 * caller with what the desktop was really asked to open. The fixture lays out the script, a clip
 * and an empty subfolder in a temporary folder, and the record is read back by polling because
 * another process writes it.
 */
#include "app/jobs/engine/open_outputs.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/extension/default_app.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::jobs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in xdg-open first on PATH that appends its arguments to a file.
class OpenOutputsTest : public testing::Test {
 protected:
  // The folder of the stub comes first in PATH, so a real xdg-open in /usr/bin is not reached
  // while the stub is there.
  OpenOutputsTest() : path_(std::string("PATH"), (dir / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directories(dir / "bin");
    // "$*" joins the arguments of one run into one line, so lines in the record count runs. The
    // exit status is 0 unless XDG_STUB_STATUS is set.
    test::write_file(dir / "bin" / "xdg-open",
                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record().string() + "'\nexit ${XDG_STUB_STATUS:-0}\n");
    // Without the execute bit a PATH search would pass over the stub and could start the real
    // xdg-open.
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    fs::create_directories(dir / "videos" / "sub");
    test::write_file(dir / "videos" / "clip.mp4", "x");
  }
  fs::path record() const { return dir / "opened.txt"; }
  // The arguments of each xdg-open run, waiting for `count` of them.
  std::vector<std::string> opened(size_t count = 0) const {
    std::vector<std::string> lines;
    // 500 rounds of 10 ms give up after about five seconds and return what is there, so a missing
    // run shows as a failed comparison, not as a hang. A count of 0 returns after the first look.
    for (int i = 0; i < 500; ++i) {
      lines.clear();
      if (fs::exists(record())) {
        std::string text = test::read_file(record());
        // Only text closed by a newline becomes an entry; a line still being written is left for
        // the next round.
        for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
          lines.push_back(text.substr(b, e - b));
      }
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }
  std::string p(const std::string& rel) const { return (dir / rel).string(); }

  // Must stay above path_: members are built in declaration order, and the PATH value is made from
  // this folder.
  test::TempDir dir;
  test::ScopedEnv path_;
};

TEST_F(OpenOutputsTest, FileLocationOpensTheFolderHoldingTheItem) {
  const std::pair<Json, Json> refused[] = {
      {"", Json{{"ok", false}, {"error", "Empty path"}}},
      {nullptr, Json{{"ok", false}, {"error", "Empty path"}}},
      {p("gone/clip.mp4"), Json{{"ok", false}, {"error", "Path does not exist"}}},
  };
  // Neither null nor a number may throw; both come back as a refusal, and none of these calls may
  // reach xdg-open.
  for (const auto& [path, result] : refused) EXPECT_EQ(open_file_location(path), result) << path;
  EXPECT_EQ(open_file_location(42)["ok"], false);
  EXPECT_TRUE(opened().empty());

  EXPECT_EQ(open_file_location(p("videos/clip.mp4")), (Json{{"ok", true}}));  // its folder
  EXPECT_EQ(open_file_location(p("videos/sub")), (Json{{"ok", true}}));       // a folder: its parent
  EXPECT_EQ(open_file_location(p("videos/sub/missing.mp4")),
            (Json{{"ok", true}}));  // nearest: the parent of its folder
  // No count is passed, so the three lines must already be recorded when the calls return.
  EXPECT_EQ(opened(), (std::vector<std::string>{p("videos"), p("videos"), p("videos")}));
}

// A desktop that refuses is not reported as having opened anything.
TEST_F(OpenOutputsTest, ARefusingDesktopIsAFailure) {
  const std::pair<const char*, const char*> statuses[] = {
      {"3", "it has no application for this"}, {"4", "the opening failed"}, {"2", "the item is not there"}};
  for (const auto& [status, why] : statuses) {
    // The stub inherits this variable from the test process, and its scope is one round of the
    // loop.
    test::ScopedEnv failing("XDG_STUB_STATUS", status);
    std::string said = std::string("The desktop refused (") + why + "; xdg-open ended with status " + status + ")";
    EXPECT_EQ(open_file_location(p("videos/clip.mp4")), (Json{{"ok", false}, {"error", said}})) << status;
    EXPECT_EQ(open_with_default_app(p("videos/clip.mp4"), nullptr),
              (Json{{"ok", false}, {"code", "OPEN_FAILED"}, {"message", said}}))
        << status;
    // A file that is gone, whose folder the desktop would not show either:
    // what the user hears is that the file is gone.
    EXPECT_EQ(
        open_with_default_app(p("videos/gone.mp4"), nullptr),
        (Json{{"ok", false}, {"code", "NOT_FOUND"}, {"message", "File not found. It may have been moved or deleted."}}))
        << status;
  }
  // Three statuses times three calls. The missing clip adds a line too, because its folder is
  // tried before the file is reported as gone; a refused clip adds just its own.
  EXPECT_EQ(opened(9).size(), 9u);
}

TEST_F(OpenOutputsTest, OpenFileTriesAlternatesThenTheFolder) {
  // The first path exists, so the alternate is not needed. In the next call null, a number, an
  // empty text and a missing file are passed over until the clip is found.
  EXPECT_EQ(open_with_default_app(p("videos/clip.mp4"), Json::array({p("other.mp4")})), (Json{{"ok", true}}));
  EXPECT_EQ(open_with_default_app(p("moved.mp4"), Json::array({nullptr, 3, "", p("x.mp4"), p("videos/clip.mp4")})),
            (Json{{"ok", true}}));
  // The two folder fallbacks open videos and videos/sub between them; the sorted comparison below
  // does not tell which call opened which.
  EXPECT_EQ(open_with_default_app(p("videos/sub/missing.mp4"), nullptr), (Json{{"ok", true}, {"fallback", "folder"}}));
  EXPECT_EQ(open_with_default_app(p("videos/sub"), nullptr), (Json{{"ok", true}, {"fallback", "folder"}}));
  Json not_found{
      {"ok", false}, {"code", "NOT_FOUND"}, {"message", "File not found. It may have been moved or deleted."}};
  // The folder "gone" does not exist either, so there is nothing to fall back to.
  EXPECT_EQ(open_with_default_app(p("gone/clip.mp4"), nullptr), not_found);
  EXPECT_EQ(open_with_default_app(std::nullopt, nullptr), not_found);
  EXPECT_EQ(open_with_default_app("", Json::array()), not_found);
  // Four calls succeeded, so four lines are awaited. They are sorted to keep the comparison free
  // of the order of the runs, and the three calls that found nothing must add no line.
  auto lines = opened(4);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{p("videos"), p("videos/clip.mp4"), p("videos/clip.mp4"), p("videos/sub")}));
}

TEST_F(OpenOutputsTest, OpenFileWithoutXdgOpen) {
  // This folder is never created, so the search for xdg-open finds neither the stub nor a real
  // one.
  test::ScopedEnv no_path("PATH", (dir / "empty").string());
  Json r = open_with_default_app(p("videos/clip.mp4"), nullptr);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["code"], "OPEN_FAILED");
  EXPECT_NE(r["message"].get<std::string>().find("xdg-open"), std::string::npos);
  EXPECT_EQ(open_file_location(p("videos/clip.mp4"))["ok"], false);
}

}  // namespace
}  // namespace vesk::jobs

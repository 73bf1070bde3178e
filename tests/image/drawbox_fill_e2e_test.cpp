// Whether ffmpeg fills alpha pictures through drawbox's replace mode: the
// real ffmpeg's answer matches a direct run of that graph, stand-ins that
// succeed or crash give yes and no, and the answer is asked once per
// program file.
#include <gtest/gtest.h>

#include "app/image/drawbox_fill.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class DrawboxFill : public ::testing::Test {
 protected:
  void SetUp() override { forget_drawbox_fill_answers(); }
  void TearDown() override { forget_drawbox_fill_answers(); }

  // A stand-in ffmpeg that counts its runs beside itself, then runs `body`.
  fs::path stand_in(const std::string& name, const std::string& body) {
    fs::path script = dir / name;
    test::write_file(script, "#!/bin/sh\necho run >> '" + (dir / (name + ".runs")).string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  int runs_of(const std::string& name) {
    std::string text = test::read_file(dir / (name + ".runs"));
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  test::TempDir dir;
};

TEST_F(DrawboxFill, TheRealFfmpegsAnswerIsWhatItDoes) {
  process::RunResult direct = process::run_capture(
      {"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=red@0.5:s=16x16:d=1,format=rgba", "-frames:v",
       "1", "-filter_complex",
       "split[veskfg][veskbg];[veskbg]drawbox=c=white@1:replace=1:t=fill[veskbg2];[veskbg2][veskfg]overlay=format=auto",
       "-f", "null", "-"});
  EXPECT_EQ(ffmpeg_fills_alpha_with_drawbox_replace("ffmpeg"), direct.exit_code == 0) << direct.err;
}

TEST_F(DrawboxFill, AStandInThatSucceedsOrCrashesAndTheAnswerIsKept) {
  fs::path good = stand_in("good", "exit 0");
  fs::path crashing = stand_in("crashing", "kill -SEGV $$");
  EXPECT_TRUE(ffmpeg_fills_alpha_with_drawbox_replace(good.string()));
  EXPECT_FALSE(ffmpeg_fills_alpha_with_drawbox_replace(crashing.string()));
  EXPECT_TRUE(ffmpeg_fills_alpha_with_drawbox_replace(good.string()));
  EXPECT_FALSE(ffmpeg_fills_alpha_with_drawbox_replace(crashing.string()));
  EXPECT_EQ(runs_of("good"), 1);
  EXPECT_EQ(runs_of("crashing"), 1);
  // A program file replaced (a tool update) is asked again.
  fs::path fresh = dir / "fresh";
  test::write_file(fresh, "#!/bin/sh\necho run >> '" + (dir / "good.runs").string() + "'\nexit 1\n");
  fs::permissions(fresh, fs::perms::owner_all);
  fs::rename(fresh, good);
  EXPECT_FALSE(ffmpeg_fills_alpha_with_drawbox_replace(good.string()));
  EXPECT_EQ(runs_of("good"), 2);
}

TEST_F(DrawboxFill, AnInconclusiveRunIsNoAndIsNotKept) {
  EXPECT_FALSE(ffmpeg_fills_alpha_with_drawbox_replace((dir / "missing").string()));
  fs::path slow = stand_in("slow", "exec sleep 30");
  EXPECT_FALSE(ffmpeg_fills_alpha_with_drawbox_replace(slow.string(), std::chrono::milliseconds(200)));
  EXPECT_FALSE(ffmpeg_fills_alpha_with_drawbox_replace(slow.string(), std::chrono::milliseconds(200)));
  EXPECT_EQ(runs_of("slow"), 2);
}

}  // namespace
}  // namespace vesk

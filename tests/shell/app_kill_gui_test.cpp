// The real program killed with SIGKILL in the middle of its jobs (no
// clean-up of its own can run): its children die with it, and its next
// start removes what the killed run left in the temporary and output folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <functional>
#include <thread>

#include "app/core/json.h"
#include "platform/process.h"
#include "tests/shell/app_process.h"
#include "tests/support/devtools_client.h"
#include "tests/support/eventually.h"
#include "tests/support/media.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppProcess;

// Starting the real program under a loaded machine takes long; the shared default is too short.
bool eventually_long(const std::function<bool()>& done) { return test::eventually(done, 120s); }

std::string program_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<fs::path> entries_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

class AppKill : public ::testing::Test {
 protected:
  AppKill() {
    fs::create_directories(tmp);
    fs::create_directories(out);
    app.env["TMPDIR"] = tmp.string();
  }
  void start() {
    app.env["QTWEBENGINE_REMOTE_DEBUGGING"] = "127.0.0.1:" + std::to_string(debug_port.port());
    app.start({});
    auto target = test::wait_for_devtools_page(debug_port.port(), "http://127.0.0.1:", 60s);
    ASSERT_TRUE(target) << app.err();
    page = std::make_unique<test::DevToolsPage>((*target)["webSocketDebuggerUrl"].get<std::string>());
    ASSERT_TRUE(eventually_long([&] { return page->evaluate("!!(window.veskApi && window.veskApi.ready)") == true; }));
  }
  // Sends a page command as the page does, without waiting for its answer.
  void call(const std::string& command, const Json& argument) {
    page->evaluate("window.veskApi." + command + "(" + argument.dump() + "); true");
  }
  // Waits until the program runs `count` ffmpeg children, and lists them.
  std::vector<process::ProcessId> ffmpeg_children(size_t count) {
    std::vector<process::ProcessId> found;
    eventually_long([&] {
      found.clear();
      for (const auto& p : process::list_descendants(app.pid()))
        if (program_name(p.pid) == "ffmpeg") found.push_back(p);
      return found.size() >= count;
    });
    return found;
  }
  // Stops the children where they are: from here on they never finish their
  // work, so only the program's death can end them (an orphan finishing its
  // file would pass for one that died with it). Those still there when the
  // test ends are killed then.
  void hold(const std::vector<process::ProcessId>& children) {
    for (const auto& child : children) ASSERT_TRUE(process::signal_if_same(child, SIGSTOP)) << "ffmpeg " << child.pid;
    held = children;
  }
  ~AppKill() override { process::signal_each(held, SIGKILL); }
  // Kills the program as the system's OOM killer or a user's kill -9 does.
  void kill_app() {
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    ASSERT_EQ(app.wait(60s), -SIGKILL);
    page.reset();
  }
  // The next start, once its start-up has cleaned what the killed run left.
  void restart_and_wait_for_log(const std::string& line) {
    start();
    std::string log = test::wait_for_text(app.data_root() / "app.log", line, 60s);
    EXPECT_NE(log.find(line), std::string::npos) << log;
  }

  AppProcess app;
  fs::path tmp = app.root() / "tmp";
  fs::path out = app.root() / "out";
  test::ReservedLoopbackPort debug_port;
  std::unique_ptr<test::DevToolsPage> page;
  std::vector<process::ProcessId> held;
};

TEST_F(AppKill, AGifSizeSearchKilledLeavesNoFfmpegAndTheNextStartRemovesItsFolder) {
  fs::path clip = app.root() / "long.mp4";
  test::ffmpeg_generate(clip, {"-f", "lavfi", "-i", "testsrc2=d=40:s=1280x720:r=30", "-pix_fmt", "yuv420p", "-c:v",
                               "libx264", "-preset", "ultrafast"});
  start();
  call("run_gif_conversion", Json{{"input_path", clip.string()},
                                  {"output_path", (out / "small.gif").string()},
                                  {"height", 720},
                                  {"fps", 30},
                                  {"size_limit_mb", 1}});
  std::vector<process::ProcessId> children = ffmpeg_children(1);
  ASSERT_FALSE(children.empty()) << test::read_file(app.data_root() / "app.log");
  ASSERT_EQ(entries_starting(tmp, "vesk_gif_").size(), 1u);
  hold(children);
  kill_app();
  for (const auto& child : children)
    EXPECT_TRUE(test::eventually([&] { return !process::process_alive(child); }, 30s)) << "ffmpeg " << child.pid;

  restart_and_wait_for_log("private folder(s) of ended runs");
  EXPECT_TRUE(entries_starting(tmp, "vesk_gif_").empty());
  EXPECT_FALSE(fs::exists(out / "small.gif"));
}

TEST_F(AppKill, AnImageConversionKilledLeavesNoFfmpegAndTheNextStartRemovesItsStagingFolder) {
  Json inputs = Json::array();
  for (int i = 0; i < 6; ++i) {
    fs::path picture = app.root() / ("big_" + std::to_string(i) + ".png");
    test::ffmpeg_generate(picture, {"-f", "lavfi", "-i", "testsrc2=s=3840x2160", "-frames:v", "1"});
    inputs.push_back(picture.string());
  }
  start();
  call("run_image_conversion", Json{{"input_paths", inputs}, {"output_dir", out.string()}, {"container", "avif"}});
  std::vector<process::ProcessId> children = ffmpeg_children(2);
  ASSERT_GE(children.size(), 2u) << test::read_file(app.data_root() / "app.log");
  ASSERT_EQ(entries_starting(out, ".vesk_image_").size(), 1u);
  hold(children);
  kill_app();
  for (const auto& child : children)
    EXPECT_TRUE(test::eventually([&] { return !process::process_alive(child); }, 30s)) << "ffmpeg " << child.pid;
  EXPECT_EQ(entries_starting(out, ".vesk_image_").size(), 1u) << "the killed run's staging folder";

  restart_and_wait_for_log("Removed 1 staging folder(s) of ended runs");
  EXPECT_TRUE(entries_starting(out, ".vesk_image_").empty());
}

}  // namespace
}  // namespace vesk

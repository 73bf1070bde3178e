// The preview commands as the page calls them: odd arguments answer the
// commands' own errors, and the video server starts and stops through them.
#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

TEST(BackendPreviews, OddArgumentsGetTheCommandsOwnErrors) {
  Backend backend;
  struct Case {
    std::string command;
    Json args;
    Json answer;
  };
  // A value of the wrong type and an empty string get different errors from image_preview_url, and
  // a file link is refused as a remote picture. The failed video server start still carries an
  // empty url. The release, park and stop commands are called with nothing to let go of and still
  // answer ok.
  const std::vector<Case> cases = {
      {"image_preview_url", Json::array({42}), Json{{"ok", false}, {"error", "Unable to read image"}}},
      {"image_preview_url", Json::array({""}), Json{{"ok", false}, {"error", "File not found"}}},
      {"image_preview_remote_url", Json::array({nullptr}), Json{{"ok", false}, {"error", "Invalid image URL"}}},
      {"image_preview_remote_url", Json::array({"file:///etc/passwd"}),
       Json{{"ok", false}, {"error", "Invalid image URL"}}},
      {"audio_spectrum", Json::array({Json::array()}), Json{{"ok", false}, {"error", "File not found"}}},
      {"start_video_server", Json::array({nullptr}), Json{{"ok", false}, {"error", "File not found"}, {"url", ""}}},
      {"release_image_previews", Json::array(), Json{{"ok", true}}},
      {"park_remote_image_previews", Json::array(), Json{{"ok", true}}},
      {"release_remote_image_previews", Json::array(), Json{{"ok", true}, {"released", false}}},
      {"stop_video_server", Json::array(), Json{{"ok", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatch_command(backend, c.command, c.args), c.answer) << c.command;
}

TEST(BackendPreviews, VideoServerThroughTheCommands) {
  Backend backend;
  test::TempDir dir;
  // A single byte is no playable video, so starting the server depends on the file being there and
  // not on its content.
  test::write_file(dir / "a.mp4", "x");
  Json first = dispatch_command(backend, "start_video_server", Json::array({(dir / "a.mp4").string()}));
  ASSERT_EQ(first["ok"], true) << first.dump();
  // A successful answer holds just ok and url, with no error key.
  EXPECT_EQ(first.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // pins the server to the loopback address and leaves the port open.
  EXPECT_EQ(first["url"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(dispatch_command(backend, "stop_video_server", Json::array()), (Json{{"ok", true}}));
}

}  // namespace
}  // namespace vesk

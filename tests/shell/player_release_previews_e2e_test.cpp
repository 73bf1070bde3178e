// The player's release as the product wires it (hiding to the tray calls it
// with "tray", account changes with "compte"): a release of everything also
// drops the post pictures held in memory, a release for one service keeps them.
#include <gtest/gtest.h>

#include <optional>

#include "app/previews/image_viewer.h"
#include "app/sessions/player_release.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

class PlayerReleasePreviews : public test::UserDataTest {
 protected:
  void SetUp() override {
    test::UserDataTest::SetUp();
    test::ffmpeg_generate(dir / "post.png", {"-f", "lavfi", "-i", "testsrc=size=160x90:d=1", "-frames:v", "1"});
    picture = test::read_file(dir / "post.png");
    images.server().Get("/post/1.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(picture, "image/png");
    });
    images.start();
    image_viewer().set_fetch_policy_for_tests({.allow_loopback_for_tests = true});
    wire_native_player(backend);
  }
  void TearDown() override {
    set_player_release_hook({});
    image_viewer().set_fetch_policy_for_tests({});
    image_viewer().stop_for_tests();
  }

  std::string picture;
  test::LoopbackServer images;
  Backend backend;
};

TEST_F(PlayerReleasePreviews, AReleaseOfEverythingDropsThePostPictures) {
  struct Case {
    const char* motif;
    std::optional<std::string> service;
    bool dropped;
  };
  // The case that keeps them first: each line looked for is new to the log.
  const Case cases[] = {{"compte", "youtube", false}, {"tray", std::nullopt, true}, {"compte", std::nullopt, true}};
  for (const Case& c : cases) {
    Json shown = dispatch_command(backend, "image_preview_remote_url", Json::array({images.url("/post/1.png")}));
    ASSERT_EQ(shown.value("ok", false), true) << shown.dump();
    release_waiting_player(c.motif, c.service);
    // What is still held is released here: nothing when the release above took it.
    Json left = dispatch_command(backend, "release_remote_image_previews", Json::array());
    EXPECT_EQ(left["released"], !c.dropped) << c.motif;
    std::string line = std::string("visionneuse : 1 image(s) distante(s) liberee(s) (") + c.motif + ")";
    EXPECT_EQ(log().find(line) != std::string::npos, c.dropped) << c.motif << "\n" << log();
  }
}

}  // namespace
}  // namespace vesk

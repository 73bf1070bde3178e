// The gallery commands through the command table, and the refusals that the
// gallery-dl runs report reaching the session store.
#include <gtest/gtest.h>

#include "app/jobs/engine/gallery_fallback.h"
#include "app/sessions/snapshot_intake.h"
#include "app/sessions/snapshot_states.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "tests/jobs/gallery_test_support.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::cookie_line;

// One cookie jar line, used both as the stored browser snapshot and as the expected content of the
// cookie file that gallery-dl receives, so a byte comparison shows which cookies were sent.
const std::string kJar = cookie_line(".instagram.com", "sessionid", "snap");
constexpr const char* kPost = "https://www.instagram.com/p/abc/";

class BackendGallery : public test::SessionsWorld {
 protected:
  Json call(const std::string& name, Json args) { return dispatch_command(backend, name, args); }
  // A stand-in gallery-dl that keeps a copy of the cookie file it was given.
  std::unique_ptr<test::FakeGalleryDl> gallery_dl(const std::string& output) {
    std::string copy = (root / "sent").string();
    // The script walks its arguments and remembers the previous one in prev. With "--cookies
    // /tmp/c URL", prev holds --cookies when a is /tmp/c, so that file is copied to "sent" before
    // the output part runs. The path sits in single quotes, so it must not contain one itself.
    return std::make_unique<test::FakeGalleryDl>(
        root / "bin",
        "prev=; for a; do [ \"$prev\" = --cookies ] && cp \"$a\" '" + copy + "'; prev=$a; done\n" + output);
  }
  std::string snapshot_state() { return browser_session_states()["instagram"]["state"].get<std::string>(); }
  Backend backend;
};

TEST_F(BackendGallery, PreviewOfAPostBehindALoginWallRevokesTheSnapshotSent) {
  ASSERT_TRUE(store_browser_session("instagram", kJar, "Chrome"));
  ASSERT_EQ(snapshot_state(), "synced");
  auto gdl = gallery_dl(R"(echo '[[-1, {"error": "AbortExtraction", "message": "Redirect to login page"}]]')");

  Json record = call("get_gallery_post_preview", {kPost});
  EXPECT_EQ(record["ok"], false);
  EXPECT_EQ(record["error"], "login_required");
  // No cookies were passed with the command, so the file proves that the stored snapshot was sent.
  // That is what ties the refusal to the snapshot and turns it from synced to revoked.
  EXPECT_EQ(test::read_file(root / "sent"), kJar);
  EXPECT_TRUE(backend.session_invalid_services.contains("instagram"));
  EXPECT_EQ(snapshot_state(), "revoked");

  EXPECT_EQ(call("get_gallery_post_preview", Json::array())["ok"], false);  // the link is required
}

TEST_F(BackendGallery, MediaCountThroughTheCommandTable) {
  // Three lines are printed but the count is 2: the "# a.jpg" line counts like a plain name, while
  // the "[log] x" line does not.
  auto gdl = gallery_dl("echo '# a.jpg'; echo b.jpg; echo '[log] x'");
  EXPECT_EQ(call("probe_gallery_post", {kPost}), (Json{{"ok", true}, {"count", 2}, {"signIn", false}}));
  // The second argument is cookie text, and it reaches gallery-dl unchanged as the content of the
  // cookie file.
  EXPECT_EQ(call("probe_gallery_post", {kPost, "mine"}), (Json{{"ok", true}, {"count", 2}, {"signIn", false}}));
  EXPECT_EQ(test::read_file(root / "sent"), "mine");
}

TEST_F(BackendGallery, FallbackRefusalsReachTheSessionStore) {
  ASSERT_TRUE(store_browser_session("instagram", kJar, "Chrome"));
  auto gdl = gallery_dl("echo '[instagram][error] Redirect to login page'");
  test::write_file(root / "jar.txt", kJar);
  jobs::GalleryFallbackOptions o;
  // The command line carries only a path to a jar, so this option is what says that its cookies
  // came from the browser.
  o.auth_source = kAuthSourceBrowser;
  EXPECT_FALSE(jobs::run_gallery_dl_fallback(
      backend.jobs, kPost,
      {"yt-dlp", "--cookies", (root / "jar.txt").string(), "-o", (root / "t.%(ext)s").string(), kPost}, o));
  EXPECT_TRUE(backend.jobs.state().gallery.login_required);
  EXPECT_TRUE(backend.session_invalid_services.contains("instagram"));
  EXPECT_EQ(snapshot_state(), "revoked");
}

}  // namespace
}  // namespace vesk

// The self-update against a real loopback HTTPS server with a test CA and a
// key made at test time: the full pass, the restart, and the attacks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/core/json_forms.h"
#include "app/core/sha256.h"
#include "app/update/update_check.h"
#include "tests/support/hostile_bodies.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"
#include "tests/support/user_data_dir.h"
#include "tests/update/update_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class UpdateServer : public test::UserDataTest {
 protected:
  UpdateServer() {
    // The handlers read the fixture's members on each request, so a test can change the manifest,
    // the file or a redirect while the server is running.
    server.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      if (!manifest_redirect.empty()) {
        res.set_redirect(manifest_redirect);
        return;
      }
      res.set_content(manifest, "application/json");
    });
    server.server().Get("/moved.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    server.server().Get("/Vesk.AppImage", [this](const httplib::Request&, httplib::Response& res) {
      if (!redirect.empty()) {
        res.set_redirect(redirect);
        return;
      }
      // Waits 2.5 seconds, longer than the one second that options() gives the opener.
      if (stall) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      res.set_content(file, "application/octet-stream");
    });
    test::serve_endless_body(server.server(), "/endless/latest.json", endless);
    test::serve_trickling_body(server.server(), "/trickle/latest.json", trickle);
    server.start();
    // The origin is taken after the start, and publish() and options() both build on it, so the
    // announced address and the allowed one agree.
    origin = server.origin() + "/";
  }
  // The members declared after the server are destroyed before it, and the handlers use them, so
  // the server has to stop first. One test has stopped it already by then.
  ~UpdateServer() override { server.stop(); }

  // The digest and size are those of announced, while the server sends the member file. Changing
  // file afterwards gives a download that does not fit its signed description.
  void publish(const std::string& version, const std::string& announced, const test::TestSigningKey& signer) {
    Json payload{{"version", version},
                 {"appimage",
                  {{"url", origin + "Vesk.AppImage"}, {"sha256", sha256_hex(announced)}, {"size", announced.size()}}},
                 {"notes_linux", {"Signed updates"}}};
    manifest = to_indented_json(signer.signed_document(payload));
  }
  UpdateCheckOptions options() {
    UpdateCheckOptions o;
    o.origin = origin;
    o.public_key = key.public_key_b64();
    o.dest_dir = dir / "update";
    // No fetch is set here, so the manifest goes through the pass's own HTTPS request as well.
    o.opener = https_update_opener(origin, std::chrono::seconds(1));
    o.on_change = [this](const Json& s) { statuses.push_back(s["status"]); };
    return o;
  }

  test::TempDir cert_dir;
  // The order of these members matters: the certificates are written into cert_dir, SSL_CERT_FILE
  // then points at their CA, and the server is built from the same set.
  test::TestCertificates certs{cert_dir.path()};
  test::ScopedEnv trust{"SSL_CERT_FILE", certs.ca_cert.string()};
  test::LoopbackServer server{certs};
  test::TestSigningKey key;
  std::string origin, manifest, file = test::pattern_bytes(300000), redirect, manifest_redirect;
  bool stall = false;
  test::HostileBodyCounters endless, trickle;
  std::vector<std::string> statuses;
  AppUpdateState state{[] { return std::optional<std::string>("1.0.0"); }};
};

TEST_F(UpdateServer, FullPassThenRestartWithoutTheServer) {
  publish("1.1.0", file, key);
  EXPECT_EQ(run_app_update_check(state, options()), "ready");
  EXPECT_EQ(statuses.front(), "checking");
  EXPECT_EQ(statuses[1], "downloading");
  EXPECT_EQ(statuses.back(), "ready");
  fs::path stored = dir / "update" / "Vesk-Setup-Linux-1.1.0.AppImage";
  EXPECT_EQ(test::read_file(stored), file);
  EXPECT_TRUE(fs::exists(dir / "update" / "offer.json"));

  server.stop();
  AppUpdateState restarted{[] { return std::optional<std::string>("1.0.0"); }};
  statuses.clear();
  EXPECT_EQ(run_app_update_check(restarted, options()), "ready");
  EXPECT_EQ(statuses, std::vector<std::string>{"ready"});
  EXPECT_EQ(restarted.snapshot()["version"], "1.1.0");
}

TEST_F(UpdateServer, AttacksAreRefused) {
  test::TestSigningKey other;
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string result;
    std::optional<std::string> error;
  } cases[] = {
      {"a tampered byte in the file",
       [&] {
         publish("1.1.0", file, key);
         // Flips a single bit after publishing, so the size still fits and the digest does not.
         file[1234] ^= 1;
       },
       "failed", kUpdateMismatchSentence},
      {"a tampered manifest",
       [&] {
         publish("1.1.0", file, key);
         // Changes the release notes and nothing that steers the download, which shows that the
         // signature covers them too.
         manifest.replace(manifest.find("Signed"), 6, "Sly");
       },
       "unsigned", std::nullopt},
      {"a manifest signed by another key", [&] { publish("1.1.0", file, other); }, "unsigned", std::nullopt},
      {"an older version signed correctly", [&] { publish("0.9.0", file, key); }, "uptodate", std::nullopt},
      {"a file larger than announced",
       [&] {
         publish("1.1.0", file, key);
         file += "extra";
       },
       "failed", kUpdateMismatchSentence},
      {"a redirect to another host",
       [&] {
         publish("1.1.0", file, key);
         // Leads back to the same port under the name localhost, so it is the host name that
         // counts and not the machine reached.
         redirect = "https://localhost:" + std::to_string(server.port()) + "/x";
       },
       "failed", kUpdateFailedSentence},
      {"a redirect to plain http",
       [&] {
         publish("1.1.0", file, key);
         redirect = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
       },
       "failed", kUpdateFailedSentence},
      {"a manifest moved to another host",
       [&] {
         publish("1.1.0", file, key);
         // The handler at /moved.json would deliver the correctly signed manifest, so following
         // the redirect would let the pass go on. Refusing it counts as a failed fetch, hence
         // "offline" and not "unsigned".
         manifest_redirect = "https://localhost:" + std::to_string(server.port()) + "/moved.json";
       },
       "offline", std::nullopt},
      {"a slow server",
       [&] {
         publish("1.1.0", file, key);
         stall = true;
       },
       "failed", kUpdateFailedSentence},
  };
  // Cases alter the file and the switches, so these are reset before each setup. The folder is
  // removed too, or a stored update could be restored instead of fetched.
  for (auto& c : cases) {
    file = test::pattern_bytes(300000);
    redirect.clear();
    manifest_redirect.clear();
    stall = false;
    fs::remove_all(dir / "update");
    c.setup();
    AppUpdateState fresh{[] { return std::optional<std::string>("1.0.0"); }};
    EXPECT_EQ(run_app_update_check(fresh, options()), c.result) << c.what;
    EXPECT_EQ(fresh.record().error, c.error) << c.what;
    EXPECT_FALSE(fresh.record().path) << c.what;
    EXPECT_FALSE(fs::exists(dir / "update" / "offer.json")) << c.what;
    // The folder may be missing, as in the cases that end before a download, but if it was made it
    // must hold neither the file nor a partial one.
    if (fs::exists(dir / "update")) {
      EXPECT_TRUE(test::folder_names(dir / "update").empty()) << c.what;
    }
  }
  // The "failed" result alone would not prove the refusal, since /x has no handler and following
  // the redirect would fail as well. The log line names the reason.
  EXPECT_NE(log().find("app update: download failed: redirect outside the update server refused"), std::string::npos);
  EXPECT_NE(log().find("app update: check failed: redirect outside the update server refused"), std::string::npos);
}

// An endless latest.json is cut at the manifest cap, a trickling one at the
// deadline: the pass ends "offline" and the status goes back to "idle".
TEST_F(UpdateServer, EndlessOrTricklingManifestEndsThePass) {
  struct Case {
    const char* folder;
    std::optional<HttpBounds> bounds;  // nothing: the pass's own fetch
  } cases[] = {{"endless/", std::nullopt},
               {"trickle/", HttpBounds{std::chrono::milliseconds(1500), kManifestBounds.max_body_bytes}}};
  for (const auto& c : cases) {
    statuses.clear();
    AppUpdateState fresh{[] { return std::optional<std::string>("1.0.0"); }};
    UpdateCheckOptions o = options();
    // The pass appends latest.json to the origin, so the added folder leads it to the endless or
    // the trickling handler.
    o.origin = origin + c.folder;
    // Shortens the deadline to 1.5 seconds to keep the test quick and leaves the size cap as it
    // is.
    if (c.bounds) o.fetch = https_manifest_fetch(*o.origin, *c.bounds);
    EXPECT_EQ(run_app_update_check(fresh, o), "offline") << c.folder;
    EXPECT_EQ(statuses, (std::vector<std::string>{"checking", "idle"})) << c.folder;
  }
  // The server may have sent more than the cap before it noticed the closed connection, so the
  // bound leaves room for buffered data while still showing that sending stopped.
  EXPECT_LT(endless.sent.load(), 16 * kManifestBounds.max_body_bytes);
  // Shows that the body had begun to arrive, so the pass was cut while reading and did not fail to
  // connect.
  EXPECT_GT(trickle.sent.load(), 0u);
  EXPECT_NE(log().find("app update: check failed: the response body is longer than"), std::string::npos);
}

}  // namespace
}  // namespace vesk

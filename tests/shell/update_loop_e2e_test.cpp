// The periodic update loop of the command object: which passes the build and
// the environment let through, and whether the automatic check downloads the
// offer, against a loopback update server whose manifest is signed with a key
// made at test time, with self-updating stand-ins of the two tools.
#include <gtest/gtest.h>

#include <atomic>

#include "app/core/json_forms.h"
#include "app/core/packaged_build.h"
#include "app/core/sha256.h"
#include "app/core/user_settings.h"
#include "app/shell/backend.h"
#include "tests/shell/self_updating_tools.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_signing.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The update server of one case, bound before its address goes into the
// environment, which a test may change only while it is the only thread.
class UpdateSite {
 public:
  // `extension`: the manifest also announces a newer build of the browser extension.
  UpdateSite(const test::TestCertificates& certs, const test::TestSigningKey& key, bool extension = false)
      : server_(certs) {
    server_.server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests;
      res.set_content(manifest_, "application/json");
    });
    server_.server().Get("/Vesk.AppImage", [this](const httplib::Request&, httplib::Response& res) {
      ++release_requests;
      res.set_content(release_, "application/octet-stream");
    });
    server_.bind();
    origin_.emplace("APP_UPDATE_ORIGIN", server_.origin() + "/");
    Json payload{
        {"version", "99.0.0"},
        {"appimage",
         {{"url", server_.origin() + "/Vesk.AppImage"}, {"sha256", sha256_hex(release_)}, {"size", release_.size()}}},
        {"notes_linux", {"Faster checks"}}};
    if (extension)
      payload["extension"] = {{"version", "9.0.0"},
                              {"url", server_.origin() + "/extension.zip"},
                              {"sha256", sha256_hex("zip")},
                              {"size", 3}};
    manifest_ = to_indented_json(key.signed_document(payload));
    server_.start();
  }
  // The serving threads end before the address leaves the environment.
  ~UpdateSite() { server_.stop(); }
  UpdateSite(const UpdateSite&) = delete;
  UpdateSite& operator=(const UpdateSite&) = delete;

  std::atomic<int> manifest_requests{0};
  std::atomic<int> release_requests{0};

 private:
  test::LoopbackServer server_;
  std::optional<test::ScopedEnv> origin_;
  std::string release_ = std::string(100000, 'v');
  std::string manifest_;
};

class UpdateLoop : public ::testing::Test {
 protected:
  UpdateLoop() {
    write_file(tools.base / "VERSION", "4.5.6\n");
    test::write_self_updating_tools(tools.bin);
    write_file(appimage, "the running version");
  }

  // What one start of the program knows: no check made yet, nothing downloaded.
  void forget_the_last_run() {
    std::error_code ec;
    fs::remove_all(tools.data / "update", ec);
    for (const char* name : {"ytdlp_update.json", "gallerydl_update.json", "yt-dlp.version", "gallery-dl.version"}) {
      fs::remove(tools.data / name, ec);
      fs::remove(tools.bin / name, ec);
    }
  }

  test::ToolFolders tools;
  test::TempDir cert_dir;
  test::TestCertificates certs{cert_dir.path()};
  test::ScopedEnv trust{"SSL_CERT_FILE", certs.ca_cert.string()};
  test::TestSigningKey key;
  test::ScopedEnv public_key{"UPDATE_PUBLIC_KEY", key.public_key_b64()};
  test::TempDir apps;
  fs::path appimage = apps.path() / "Vesk.AppImage";
  fs::path download = tools.data / "update" / "Vesk-Setup-Linux-99.0.0.AppImage";
};

// An error the extension's update lets through (its folder cannot be made:
// a file holds the name) ends the pass before the application's own offer,
// back at idle.
TEST_F(UpdateLoop, AnExtensionUpdateThatCannotMakeItsFolderEndsThePass) {
  ScopedPackagedBuild packaged(true);
  forget_the_last_run();
  write_file(tools.base / "extension" / "manifest.json", R"({"version": "1.0"})");
  write_file(tools.data / "update", "a file where the update folder goes");
  UpdateSite site(certs, key, true);
  Backend backend;
  EXPECT_EQ(backend.run_app_update_check(false), "failed");
  EXPECT_EQ(backend.app_update.snapshot()["status"], "idle");
  EXPECT_EQ(backend.app_update.snapshot()["version"], nullptr) << "the application's offer was looked at";
  EXPECT_NE(read_file(tools.data / "app.log").find("extension update: failed: "), std::string::npos);
  fs::remove(tools.data / "update");
}

TEST_F(UpdateLoop, TheAutoUpdateAppSettingDecidesWhetherTheOfferIsDownloaded) {
  test::ScopedEnv running("APPIMAGE", appimage.string());
  ScopedPackagedBuild packaged(true);
  struct Case {
    const char* settings;  // nullptr: no settings file
    const char* status;
    int releases;
  };
  for (const Case& c : {Case{nullptr, "available", 0}, Case{R"({"autoUpdateApp": false})", "available", 0},
                        Case{R"({"autoUpdateApp": true})", "ready", 1}}) {
    SCOPED_TRACE(c.settings ? c.settings : "no settings file");
    forget_the_last_run();
    std::error_code ec;
    fs::remove(settings_file_path(), ec);
    if (c.settings) write_file(settings_file_path(), c.settings);
    UpdateSite site(certs, key);
    Backend backend;
    EXPECT_EQ(backend.auto_check_app_update(), c.status) << read_file(tools.data / "app.log");
    EXPECT_EQ(backend.app_update.snapshot()["status"], c.status);
    EXPECT_EQ(backend.app_update.snapshot()["version"], "99.0.0");
    EXPECT_EQ(site.release_requests, c.releases);
    EXPECT_EQ(fs::exists(download), c.releases == 1);
    // Within six hours the same process does not ask again.
    EXPECT_EQ(backend.auto_check_app_update(), "recent");
    EXPECT_EQ(site.manifest_requests, 1);
  }
}

TEST_F(UpdateLoop, TheBuildAndTheEnvironmentGateEachPass) {
  struct Case {
    const char* name;
    bool packaged;
    const char* appimage;
    const char* data_dir;
    const char* ytdlp_override;
    const char* app_pass;
    const char* tools_pass;
  };
  const std::string running = appimage.string();
  const std::string own_data = tools.data.string();
  const std::string ytdlp = (tools.bin / "yt-dlp").string();
  for (const Case& c : {
           Case{"a build from source", false, running.c_str(), "", "", "disabled", "updated"},
           Case{"an AppImage", true, running.c_str(), "", "", "available", "updated"},
           Case{"no APPIMAGE", true, "", "", "", "disabled", "updated"},
           Case{"a data folder of its own", true, running.c_str(), own_data.c_str(), "", "disabled", "disabled"},
           Case{"a yt-dlp override", true, running.c_str(), "", ytdlp.c_str(), "available", "disabled"},
       }) {
    SCOPED_TRACE(c.name);
    forget_the_last_run();
    ScopedPackagedBuild packaged(c.packaged);
    test::ScopedEnv running_appimage("APPIMAGE", c.appimage);
    test::ScopedEnv data_dir("VESK_DATA_DIR", c.data_dir);
    test::ScopedEnv ytdlp_override("VESK_YTDLP_BIN", c.ytdlp_override);
    UpdateSite site(certs, key);
    Backend backend;
    EXPECT_EQ(backend.auto_check_app_update(), c.app_pass);
    EXPECT_EQ(site.manifest_requests, std::string_view(c.app_pass) == "disabled" ? 0 : 1);
    EXPECT_EQ(backend.auto_check_updates(), c.tools_pass) << read_file(tools.data / "app.log");
    bool tools_ran = std::string_view(c.tools_pass) != "disabled";
    EXPECT_EQ(fs::exists(tools.bin / "gallery-dl.version"), tools_ran);
    // Both tools were just checked: the next pass runs nothing.
    if (tools_ran) {
      EXPECT_EQ(backend.auto_check_updates(), "recent");
    }
  }
}

TEST_F(UpdateLoop, TheLoopEndsOnceTheToolsPassIsDisabled) {
  test::ScopedEnv running("APPIMAGE", appimage.string());
  ScopedPackagedBuild packaged(true);
  {
    // A test instance with its own data folder never asks the server.
    test::ScopedEnv data_dir("VESK_DATA_DIR", tools.data.string());
    UpdateSite site(certs, key);
    Backend backend;
    backend.auto_update_loop(0.01, 0.01, 0.01);
    EXPECT_EQ(site.manifest_requests, 0);
  }
  {
    // A tool override: the application is checked at once, the pass after the
    // first pause is "recent", and the thread ends without running a tool.
    test::ScopedEnv override("VESK_GALLERY_DL_BIN", (tools.bin / "gallery-dl").string());
    UpdateSite site(certs, key);
    Backend backend;
    backend.auto_update_loop(0.01, 0.01, 0.01);
    EXPECT_EQ(site.manifest_requests, 1);
    EXPECT_EQ(backend.app_update.snapshot()["status"], "available");
    EXPECT_FALSE(fs::exists(tools.bin / "gallery-dl.version"));
    EXPECT_FALSE(fs::exists(tools.data / "ytdlp_update.json"));
  }
}

}  // namespace
}  // namespace vesk

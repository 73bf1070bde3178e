// The real installer script, run by python3 as the application runs it, in
// a private home folder where two browsers are present.
#include <gtest/gtest.h>

#include <fstream>

#include "app/core/json_parse.h"
#include "app/extension/bridge_registration.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Gives each test a private home with a Chromium and a Firefox profile folder, and a PATH that
// holds only python3. The installer finds browsers by these folders, so a test's result does not
// depend on what the machine has installed.
class BridgeRegistration : public test::UserDataTest {
 protected:
  BridgeRegistration() {
    // Only python3 on PATH: the machine's own browsers stay out of sight.
    fs::create_directories(bin.path());
    fs::create_symlink("/usr/bin/python3", bin / "python3");
    fs::create_directories(home / ".config/chromium");
    fs::create_directories(home / ".mozilla/firefox");
    const char* build = VESK_TEST_BUILD_DIR;
    bridge_dir = fs::path(build) / "bridge";
  }
  Json host_manifest(const std::string& folder) {
    std::ifstream in(home / folder / "app.vesk.bridge.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return parse_json_exact(text);
  }
  // The two folders must be declared before the environment members, whose initialisers call
  // path() on them. All members are set up before the constructor body runs.
  test::TempDir home, bin;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  // With no value here, the installed files go under .local/share in the private home, where the
  // tests look for them.
  test::ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv path_env{"PATH", bin.path().string()};
  fs::path bridge_dir;
};

TEST_F(BridgeRegistration, WritesTheManifestsOfTheBrowsersPresentAndRemovesThem) {
  // Stops at once if the build folder lacks the installer, since the later checks would then fail
  // for a reason that has nothing to do with registration.
  ASSERT_TRUE(fs::exists(bridge_dir / "install_bridge.py"));
  auto registered = install_bridge_linux(bridge_dir, "/opt/Vesk.AppImage");
  ASSERT_TRUE(registered.has_value()) << log();
  EXPECT_EQ(*registered, Json::array({"chromium", "firefox"}));
  fs::path program = home / ".local/share/vesk/bridge/vesk_bridge";
  EXPECT_TRUE(fs::exists(program));
  // The browser starts the program named by "path" in the manifest, so the file needs its execute
  // bit as well as its place.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  Json chromium = host_manifest(".config/chromium/NativeMessagingHosts");
  EXPECT_EQ(chromium["name"], "app.vesk.bridge");
  EXPECT_EQ(chromium["type"], "stdio");
  EXPECT_EQ(chromium["path"], program.string());
  EXPECT_TRUE(chromium["allowed_origins"].is_array());
  Json firefox = host_manifest(".mozilla/native-messaging-hosts");
  // Firefox names the permitted add-ons by id under allowed_extensions, where Chromium lists
  // origins under allowed_origins.
  EXPECT_EQ(firefox["allowed_extensions"], Json::array({"extension@vesk.app"}));
  EXPECT_FALSE(fs::exists(home / ".config/google-chrome"));
  EXPECT_NE(log().find("[bridge] installe pour : ['chromium', 'firefox']"), std::string::npos) << log();

  // Again at the next start: the same files, no harm.
  EXPECT_EQ(install_bridge_linux(bridge_dir, "/opt/Vesk.AppImage"), registered);

  BridgeRemoval removed = uninstall_bridge_linux(bridge_dir);
  EXPECT_EQ(removed.error, std::nullopt);
  // The count is asserted because the next check indexes the list.
  ASSERT_EQ(removed.removed.size(), 3u);
  EXPECT_EQ(removed.removed[0],
            "bridge (" + (home / ".config/chromium/NativeMessagingHosts/app.vesk.bridge.json").string() + ")");
  EXPECT_FALSE(fs::exists(home / ".config/chromium/NativeMessagingHosts/app.vesk.bridge.json"));
  EXPECT_FALSE(fs::exists(home / ".mozilla/native-messaging-hosts/app.vesk.bridge.json"));
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(BridgeRegistration, AddOnFileIsLaidAndRemoved) {
  test::TempDir resources;
  // The installer takes the add-on from a folder beside the bridge folder, so the bridge is copied
  // into a temporary folder where extension-firefox can be put next to it.
  fs::copy(bridge_dir, resources / "bridge", fs::copy_options::recursive);
  fs::create_directories(resources / "extension-firefox");
  std::ofstream(resources / "extension-firefox/vesk.xpi") << "xpi";
  ASSERT_TRUE(install_bridge_linux(resources / "bridge", "/opt/Vesk.AppImage").has_value()) << log();
  fs::path kept = home / ".local/share/vesk/extension-firefox/vesk.xpi";
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_NE(log().find("[bridge] extension Firefox deposee : " + kept.string()), std::string::npos) << log();
  BridgeRemoval removed = uninstall_bridge_linux(resources / "bridge");
  ASSERT_FALSE(removed.removed.empty());
  // The add-on is listed last and by its bare path, unlike a manifest, which is listed as "bridge
  // (path)".
  EXPECT_EQ(removed.removed.back(), kept.string());
  EXPECT_FALSE(fs::exists(kept));
}

// Chromium lets the host be started by the shipped extension, whose id comes
// from the "key" of its manifest, and by the ids listed in the environment;
// a key that is empty or not a text names no extension.
TEST_F(BridgeRegistration, ChromiumOriginsComeFromTheExtensionKeyAndTheListedIds) {
  struct Case {
    const char* manifest;
    const char* listed;
    Json origins;
  };
  // An extension id is the first 16 bytes of the SHA-256 of the decoded key, with hex digits 0 to
  // f written as a to p. "AAEC" decodes to 00 01 02, whose hash starts ae4b, giving koel. The
  // key's origin comes first, then the listed ids in order; "abc,,def,abc" loses its empty entry
  // and its repeat.
  const Case cases[] = {
      {R"({"key": "AAEC"})", "", Json::array({"chrome-extension://koeldciaofgocpkpidpebekgodnklojn/"})},
      {R"({"key": ""})", "", Json::array()},
      {R"({"key": 5})", "", Json::array()},
      {R"({})", "abc,,def,abc", Json::array({"chrome-extension://abc/", "chrome-extension://def/"})},
      {R"({"key": "AAEC"})", "abc",
       Json::array({"chrome-extension://koeldciaofgocpkpidpebekgodnklojn/", "chrome-extension://abc/"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + c.listed);
    // New resources in each round keep one case's manifest from the next, while the home is
    // shared, so every install must replace the origins written before.
    test::TempDir resources;
    fs::copy(bridge_dir, resources / "bridge", fs::copy_options::recursive);
    fs::create_directories(resources / "extension");
    std::ofstream(resources / "extension/manifest.json") << c.manifest;
    test::ScopedEnv listed("VESK_EXTENSION_IDS", std::string(c.listed));
    ASSERT_TRUE(install_bridge_linux(resources / "bridge", "/opt/Vesk.AppImage").has_value()) << log();
    EXPECT_EQ(host_manifest(".config/chromium/NativeMessagingHosts")["allowed_origins"], c.origins);
  }
}

TEST_F(BridgeRegistration, MissingInstallerIsOneErrorLine) {
  // A missing script gives an empty result and a log line, not an exception, and removal reports
  // the same trouble through its error field.
  EXPECT_EQ(install_bridge_linux(dir / "nothing-here", "/opt/Vesk.AppImage"), std::nullopt);
  EXPECT_NE(log().find("[bridge] installation Linux echouee : "), std::string::npos) << log();
  EXPECT_EQ(log().find("[bridge] installe pour"), std::string::npos);
  EXPECT_TRUE(uninstall_bridge_linux(dir / "nothing-here").error.has_value());
}

}  // namespace
}  // namespace vesk

// A real browser end to end: headless Chromium loads a test extension that
// sends native messages; the browser starts the bridge program through the
// host manifest that the real installer wrote, and the bridge relays them to
// the application's extension socket.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <thread>

#include "app/extension/bridge_registration.h"
#include "platform/process.h"
#include "tests/extension/server_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A non-zero exit is recorded as a failure, but the test goes on and the output is still returned,
// so a caller may receive an empty string.
std::string run_ok(const std::vector<std::string>& argv) {
  auto r = process::run_capture(argv, 60s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

class ChromiumBridge : public test::UserDataTest {
 protected:
  // The bin folder holds nothing but a link to python3 and later serves as the whole PATH. The
  // Chromium folder is the only browser profile folder made in this home, which matches the single
  // name the registration is expected to return.
  ChromiumBridge() {
    fs::create_directories(bin.path());
    fs::create_symlink("/usr/bin/python3", bin / "python3");
    fs::create_directories(home / ".config/chromium");
  }
  // An extension key made now: its public half goes into both manifests.
  std::string make_key() {
    run_ok({"openssl", "genrsa", "-out", (keys / "key.pem").string(), "2048"});
    run_ok({"openssl", "rsa", "-in", (keys / "key.pem").string(), "-pubout", "-outform", "DER", "-out",
            (keys / "pub.der").string()});
    // With -w0 the base64 text stays on one line, as the manifest's "key" member needs it.
    return trim_newline(run_ok({"base64", "-w0", (keys / "pub.der").string()}));
  }
  static std::string trim_newline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // The folders must be declared before the environment members below, whose initializers read
  // home.path().
  test::TempDir home, bin, keys, resources, extension;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  test::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  test::ScopedEnv data_env{"XDG_DATA_HOME", std::nullopt};
  // Left empty at first so that the test can start the server after its setup. As the last member
  // it is destroyed first, while the changed environment is still in place.
  std::optional<test::ServedExtension> served;
};

TEST_F(ChromiumBridge, ExtensionMessagesReachTheApplication) {
  const char* build = VESK_TEST_BUILD_DIR;
  test::HookPage& page = test::server_page();
  // The page is shared between tests, so scripts and answers from earlier ones are dropped first.
  page.reset();
  page.answer("veskEnqueue", R"({"ok": true, "queued": true})");

  std::string key = make_key();
  // The same text is written to the shipped copy and to the loaded extension. Chromium derives an
  // extension's ID from this key, so both copies stand for the same ID.
  Json manifest{{"manifest_version", 3},
                {"name", "Vesk test extension"},
                {"version", "1.0"},
                {"key", key},
                {"permissions", Json::array({"nativeMessaging"})},
                {"background", {{"service_worker", "background.js"}}}};
  fs::copy(fs::path(build) / "bridge", resources / "bridge", fs::copy_options::recursive);
  fs::create_directories(resources / "extension");
  std::ofstream(resources / "extension/manifest.json") << manifest.dump();
  {
    // Narrowed only for the registration. The old PATH returns at the end of the block, before
    // chromium is started by its bare name.
    test::ScopedEnv only_python{"PATH", bin.path().string()};
    auto registered = install_bridge_linux(resources / "bridge", "/opt/Vesk.AppImage");
    ASSERT_EQ(registered, Json::array({"chromium"})) << log();
  }
  served.emplace();  // once the environment is complete
  std::ofstream(extension / "manifest.json") << manifest.dump();
  fs::copy_file(fs::path(VESK_TEST_FIXTURES) / "browser_extension/background.js", extension / "background.js");

  process::SpawnOptions o;
  // The user data folder is the one the fixture made under the test's home, so the browser works
  // with the same folder that was there for the registration.
  o.argv = {"chromium",
            "--headless=new",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--user-data-dir=" + (home / ".config/chromium").string(),
            "--load-extension=" + extension.path().string(),
            "about:blank"};
  o.new_session = true;
  auto browser = process::ChildProcess::spawn(o);

  // Looks for a piece of text in the scripts the page has been given so far, so it can be asked
  // again while messages are still coming in.
  auto seen = [&](const std::string& part) {
    for (const auto& s : page.scripts())
      if (s.find(part) != std::string::npos) return true;
    return false;
  };
  // Waits up to 1200 times 100 ms, about two minutes, for the codec request that ends the
  // exchange. A timeout is not reported here; the expectations below fail instead.
  for (int i = 0; i < 1200 && !seen("window.veskGetCodecOptions"); ++i) std::this_thread::sleep_for(100ms);
  // The browser is ended before the checks, so a failed one cannot leave it running.
  process::kill_child_tree(*browser);

  // The text stops right after the address, because further members follow it in the script.
  EXPECT_TRUE(
      seen(R"(window.veskEnqueue ? window.veskEnqueue({"type": "enqueue", "url": "https://media.example/watch?v=42")"));
  EXPECT_TRUE(seen(R"("title": "From the 'browser'")"));
  EXPECT_TRUE(seen(R"("settings": {"container": "mkv", "vRes": "720"})"));
  EXPECT_TRUE(seen(R"(window.veskGetCodecOptions({"vCodec": null, "aCodec": null, "container": "mp4"}))"))
      << "the extension did not hear the replies";
}

}  // namespace
}  // namespace vesk

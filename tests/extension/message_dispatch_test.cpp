/*
 * Sends JSON requests through handle_extension_message and checks both ends of the exchange: the
 * reply to the sender and the scripts the page was asked to run. A test first sets page answers by
 * hook name and callbacks on services, then sends, then reads page.scripts() or
 * extension_link_state(). The preset and session tests also look at the files left on disk. Build
 * tracking outlives a single test, so the fixture resets it on both sides of each one.
 */
#include "app/extension/message_dispatch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/json_parse.h"
#include "app/core/presets.h"
#include "app/extension/build_tracking.h"
#include "app/sessions/sessions_index_reader.h"
#include "tests/extension/hook_page.h"
#include "tests/sessions/sessions_fixture.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class Dispatch : public test::SessionsWorld {
 protected:
  // The tracked state is not a member of the fixture: without this reset, a version reported by an
  // earlier test in the same process could change the link state or use up the one outdated
  // notice.
  Dispatch() { reset_extension_build_state_for_tests(); }
  ~Dispatch() override { reset_extension_build_state_for_tests(); }
  // Page and services are read again at each call, so a test can add an answer or a callback
  // between two sends.
  Json send(const std::string& text) { return handle_extension_message(page, services, parse_json_exact(text)); }
  test::HookPage page;
  ExtensionServices services;
};

const Json kNotReady{
    {"ok", false}, {"code", "APP_NOT_READY"}, {"message", "Vesk is starting up. Try again in a moment."}};

TEST_F(Dispatch, BeforeThePageIsReady) {
  EXPECT_EQ(send(R"({"type": "ping"})"), (Json{{"ok", true}, {"app", "Vesk"}, {"ready", false}}));
  EXPECT_EQ(send(R"({"type": "presets"})"), kNotReady);
  bool shown = false;
  // showApp is served by this callback rather than by a page hook, which is why it succeeds while
  // presets is still refused.
  services.show_window = [&] { shown = true; };
  EXPECT_EQ(send(R"({"type": "showApp"})"), (Json{{"ok", true}}));
  EXPECT_TRUE(shown);
  page.answer("veskGetPresets", "");
  EXPECT_EQ(send(R"({"type": "presets"})"), kNotReady);
}

TEST_F(Dispatch, HookAnswersAndScripts) {
  page.answer("veskEnqueue", R"({"ok": true, "queued": true})");
  page.answer("veskGetExtensionHistory", "[1, 2]");
  // A hook answers with text that must parse as JSON. This one does not, and the getSettings
  // request below gets APP_ERROR instead of the raw text.
  page.answer("veskGetSettings", "not json");
  EXPECT_EQ(send(R"({"type": "ping"})")["ready"], true);
  EXPECT_EQ(send(R"({"type": "history"})"), Json::array({1, 2}));
  Json failed = send(R"({"type": "getSettings"})");
  EXPECT_EQ(failed["code"], "APP_ERROR");
  EXPECT_EQ(send(R"({"type": "enqueue", "url": "https://e.com/v", "title": "a\u2028b</script>\u00e9"})"),
            (Json{{"ok", true}, {"queued", true}}));
  // No answer is set for these two hooks and their replies are ignored: only the scripts they
  // produce matter.
  send(R"({"type": "codecOptions", "container": "mp4"})");
  send(R"({"type": "setSettings", "patch": {"minimizeToTray": true}})");
  auto scripts = page.scripts();
  auto has = [&](const std::string& s) { return std::find(scripts.begin(), scripts.end(), s) != scripts.end(); };
  EXPECT_TRUE(has("window.veskGetExtensionHistory ? window.veskGetExtensionHistory() : null"));
  // The argument is the rebuilt message, not the request: members left out appear with their
  // defaults, such as presetId null and expandPlaylist false, in a fixed order. The comparison is
  // on exact text, so a new or moved member must be changed here too.
  EXPECT_TRUE(has(R"(window.veskEnqueue ? window.veskEnqueue({"type": "enqueue", "url": "https://e.com/v", )"
                  R"("presetId": null, "settings": {}, "settingsByMode": null, "cookies": null, )"
                  R"("title": "a\u2028b</script>\u00e9", "expandPlaylist": false, "expandGallery": false, )"
                  R"("batchIndex": null, "batchTotal": null, "mediaFallback": false, "mediaKind": null, )"
                  R"("selection": null, "noStart": false}) : null)"));
  EXPECT_TRUE(has(R"(window.veskGetCodecOptions ? window.veskGetCodecOptions({"vCodec": null, "aCodec": null, )"
                  R"("container": "mp4"}) : null)"));
  EXPECT_TRUE(has(R"(window.veskSetSettings ? window.veskSetSettings({"patch": {"minimizeToTray": true}}) : null)"));
  // Where char is signed, bytes from 0x80 up are negative, so this demands pure ASCII scripts
  // without a NUL.
  for (const auto& s : scripts) EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return c > 0; })) << s;
}

TEST_F(Dispatch, RefusedRequestsReachNeitherTrackingNorPage) {
  page.answer("veskEnqueue", "{}");
  // noStart must be a boolean, so 1 is refused. The buildId is there to show that validation comes
  // before tracking: the link state stays "none".
  Json refused = send(R"({"type": "enqueue", "buildId": "0123456789abcdef", "noStart": 1, "url": "https://e.com"})");
  EXPECT_EQ(refused, (Json{{"ok", false}, {"code", "BAD_REQUEST"}, {"message", "Malformed noStart."}}));
  EXPECT_TRUE(page.scripts().empty());
  EXPECT_EQ(extension_link_state(), "none");
}

TEST_F(Dispatch, OutdatedNoticeOnceThenTheReply) {
  fs::create_directories(root / "base" / "extension");
  // The temporary stream closes at the end of this statement, so the manifest is complete on disk
  // before the first request reads it. Version 2.0 here against 1.0 in the messages makes the
  // sender outdated.
  std::ofstream(root / "base" / "extension" / "manifest.json") << R"({"version": "2.0"})";
  page.answer("veskGetPresets", "[]");
  send(R"({"type": "presets", "version": "1.0"})");
  send(R"({"type": "presets", "version": "1.0"})");
  auto scripts = page.scripts();
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "window.veskExtensionOutdated?.()"), 1);
  EXPECT_EQ(extension_link_state(), "outdated");
}

TEST_F(Dispatch, CustomPresetsRoundTrip) {
  EXPECT_EQ(send(R"({"type": "customPresets", "kind": "va"})"), (Json{{"ok", true}, {"presets", Json::object()}}));
  EXPECT_EQ(send(R"({"type": "saveCustomPresets", "kind": "va", "presets": {"A": {"vCodec": "x"}, "B": {}}})"),
            (Json{{"ok", true}}));
  // Saving one preset replaces its settings whole: A held vCodec, and the final dump shows only
  // vCrf 20. B is left as it was.
  EXPECT_EQ(send(R"({"type": "saveCustomPreset", "kind": "va", "name": "A", "settings": {"vCrf": 20}})"),
            (Json{{"ok", true}}));
  EXPECT_EQ(send(R"({"type": "saveCustomPreset", "kind": "va", "name": "C", "settings": {}})"), (Json{{"ok", true}}));
  // C already exists, so the next save with keepExisting must succeed without writing. The
  // unchanged file time shows that, and C stays {} in the dump below.
  auto before = fs::last_write_time(preset_file_path(PresetKind::VideoAudio));
  EXPECT_EQ(send(R"({"type": "saveCustomPreset", "kind": "va", "name": "C", "keepExisting": true,
                     "settings": {"mode": "x"}})"),
            (Json{{"ok", true}}));
  EXPECT_EQ(fs::last_write_time(preset_file_path(PresetKind::VideoAudio)), before);
  EXPECT_EQ(send(R"({"type": "customPresets", "kind": "va"})")["presets"].dump(), R"({"A":{"vCrf":20},"B":{},"C":{}})");
  EXPECT_EQ(send(R"({"type": "customPresets", "kind": "image"})")["presets"], Json::object());
  // A preset file holding valid JSON of the wrong shape, an array, reads as an empty set rather
  // than an error.
  std::ofstream(preset_file_path(PresetKind::Image)) << "[1, 2]";
  EXPECT_EQ(send(R"({"type": "customPresets", "kind": "image"})")["presets"], Json::object());
}

TEST_F(Dispatch, SessionSyncStoresAProtectedSnapshot) {
  // The jar needs the sessionid cookie to count as logged in. The first request carries only
  // csrftoken: it is answered ok but stored false, and nothing can be loaded afterwards.
  const std::string jar = test::cookie_line(".instagram.com", "sessionid", "secret-sid");
  Json refused = handle_extension_message(page, services,
                                          Json{{"type", "sessionSync"},
                                               {"service", "instagram"},
                                               {"cookies", test::cookie_line(".instagram.com", "csrftoken", "x")}});
  EXPECT_EQ(refused,
            (Json{{"ok", true}, {"stored", false}, {"reason", "missing_auth_cookie"}, {"service", "instagram"}}));
  EXPECT_EQ(load_browser_session("instagram"), std::nullopt);
  // The service name is sent capitalised and comes back in lower case, the form under which the
  // session is then loaded.
  Json stored = handle_extension_message(
      page, services, Json{{"type", "sessionSync"}, {"service", "Instagram"}, {"cookies", jar}, {"browser", "Chrome"}});
  ASSERT_EQ(stored["ok"], true) << stored.dump();
  EXPECT_EQ(stored["service"], "instagram");
  EXPECT_TRUE(stored["syncedAt"].is_string());
  EXPECT_EQ(load_browser_session("instagram"), jar);
  // The jar loads back unchanged, yet the cookie value must not be readable in the raw bytes of
  // the .bin files.
  for (const auto& e : fs::recursive_directory_iterator(sessions_dir())) {
    if (e.is_regular_file() && e.path().extension() == ".bin") {
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(bytes.find("secret-sid"), std::string::npos) << "stored in clear";
    }
  }
}

TEST_F(Dispatch, DiagnosticReplyCarriesTheNameOnly) {
  // With no export callback set, the request fails with its own code. Once there is one, the local
  // path it returns is dropped from the reply.
  EXPECT_EQ(send(R"({"type": "exportDiagnostic"})")["code"], "DIAGNOSTIC_FAILED");
  services.export_diagnostic = [] { return Json{{"ok", true}, {"name", "report.zip"}, {"path", "/x/report.zip"}}; };
  EXPECT_EQ(send(R"({"type": "exportDiagnostic"})"), (Json{{"ok", true}, {"name", "report.zip"}}));
}

}  // namespace
}  // namespace vesk

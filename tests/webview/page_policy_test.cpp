/*
 * Checks, with plain values and no window, what a page may do and how data is converted on its way
 * to and from it. Addresses are reduced to a scheme, host and port, and the trusted origin is
 * handed in that form to the navigation and permission decisions. The permission callback is
 * shared state, so the test that installs one also clears it. The remaining tests cover dialog
 * filters, dropped file paths and the script text injected into pages.
 */
#include "platform/webview/page_policy.h"

#include <gtest/gtest.h>

#include "platform/webview/bridge_script.h"
#include "platform/webview/dom_events.h"
#include "platform/webview/file_dialog_filters.h"

namespace vesk::webview {
namespace {

const std::string kApp = "http://127.0.0.1:50123";

TEST(PagePolicy, OriginOfAnAddress) {
  EXPECT_EQ(origin_of(QUrl("http://127.0.0.1:50123/index.html?v=1")), kApp);
  EXPECT_EQ(origin_of(QUrl("HTTP://127.0.0.1:50123/")), kApp);
  // The host is lowercased and the scheme's default port is written out, so equal origins compare
  // equal as strings. Addresses without a network host give an empty string.
  EXPECT_EQ(origin_of(QUrl("https://Example.com/a")), "https://example.com:443");
  EXPECT_EQ(origin_of(QUrl("http://example.com/")), "http://example.com:80");
  EXPECT_EQ(origin_of(QUrl("data:text/html,hi")), "");
  EXPECT_EQ(origin_of(QUrl("file:///etc/passwd")), "");
  EXPECT_EQ(origin_of(QUrl("about:blank")), "");
}

TEST(PagePolicy, NavigationStaysOnTheApplicationsOrigin) {
  using K = NavigationKind;
  using D = NavigationDecision;
  const auto only = NavigationPolicy::TrustedOriginOnly;
  struct Case {
    const char* url;
    K kind;
    bool main_frame;
    bool own_inline;
    D expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:50123/index.html?tab=history", K::Typed, true, false, D::Accept},
      {"http://127.0.0.1:50123/index.html", K::Reload, true, false, D::Accept},
      {"http://127.0.0.1:50124/index.html", K::Other, true, false, D::Refuse},  // another port
      {"http://localhost:50123/index.html", K::Other, true, false, D::Refuse},  // another name
      {"https://example.com/watch?v=1", K::LinkClicked, true, false, D::OpenExternally},
      {"mailto:someone@example.com", K::LinkClicked, true, false, D::OpenExternally},
      {"https://example.com/", K::Other, true, false, D::Refuse},  // script navigation
      {"https://example.com/", K::FormSubmitted, true, false, D::Refuse},
      {"https://example.com/", K::Redirect, true, false, D::Refuse},
      {"file:///etc/passwd", K::LinkClicked, true, false, D::Refuse},
      {"javascript:alert(1)", K::LinkClicked, true, false, D::Refuse},
      {"https://example.com/embed", K::Other, false, false, D::Refuse},  // foreign frame
      {"about:blank", K::Other, false, false, D::Accept},
      {"data:text/html,x", K::Other, false, false, D::Refuse},
      {"data:text/html,x", K::Other, true, true, D::Accept},  // the window's own inline page
      {"data:text/html,x", K::Other, true, false, D::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(only, kApp, QUrl(c.url), c.kind, c.main_frame, c.own_inline), c.expected) << c.url;
  }
  EXPECT_EQ(decide_navigation(NavigationPolicy::Anywhere, "", QUrl("https://example.com/login"), K::Other, true, false),
            D::Accept);
  // An inline window trusts no network origin.
  EXPECT_EQ(decide_navigation(only, "", QUrl("http://127.0.0.1:50123/"), K::Other, true, false), D::Refuse);
}

TEST(PagePolicy, PermissionsOnlyForTheApplicationsOrigin) {
  set_permission_policy([](const PermissionRequest& r) { return r.feature == "MediaAudioCapture"; });
  EXPECT_TRUE(decide_permission(kApp, {kApp, "MediaAudioCapture"}));
  EXPECT_FALSE(decide_permission(kApp, {kApp, "Geolocation"}));
  EXPECT_FALSE(decide_permission(kApp, {"https://example.com:443", "MediaAudioCapture"}));
  // Two empty origins are equal, yet the request is refused: a window with no trusted origin
  // grants nothing, even for a feature the callback allows.
  EXPECT_FALSE(decide_permission("", {"", "MediaAudioCapture"}));
  // With no callback installed the answer is no, even for the application's own origin.
  set_permission_policy(nullptr);
  EXPECT_FALSE(decide_permission(kApp, {kApp, "MediaAudioCapture"}));
}

TEST(FileDialogFilters, ApplicationFormToQtForm) {
  struct Case {
    std::vector<std::string> in;
    const char* out;
  };
  // Semicolons between patterns become spaces, *.* becomes *, and entries are joined with ";;".
  // Blank entries vanish, and patterns without a label still get their parentheses.
  const Case cases[] = {
      {{"JSON Files (*.json)"}, "JSON Files (*.json)"},
      {{"Media (*.mp4;*.mkv; *.webm)", "All files (*.*)"}, "Media (*.mp4 *.mkv *.webm);;All files (*)"},
      {{"*.png;*.jpg"}, "(*.png *.jpg)"},
      {{"", "  "}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qt_name_filters(c.in).toStdString(), c.out);
}

TEST(DomEvents, DroppedFilesGetTheirFullPaths) {
  Json record = Json::parse(R"({"type": "drop", "dataTransfer": {"files": [
      {"name": "a.mp4", "size": 3}, {"name": "photo.png"}, {"name": "a.mp4"}, {"name": "web-image.jpg"}]}})");
  // Paths are matched by file name, not by position: photo.png is second in the record but third
  // here. Each path is used once, so the two a.mp4 entries take the x and y folders in order.
  attach_dropped_paths(record, {"/home/u/x/a.mp4", "/home/u/y/a.mp4", "/home/u/photo.png"});
  const Json& files = record["dataTransfer"]["files"];
  EXPECT_EQ(files[0]["fullPath"], "/home/u/x/a.mp4");
  EXPECT_EQ(files[1]["fullPath"], "/home/u/photo.png");
  EXPECT_EQ(files[2]["fullPath"], "/home/u/y/a.mp4");
  EXPECT_FALSE(files[3].contains("fullPath"));  // not a local file
  EXPECT_EQ(files[0]["size"], 3);

  // Records without a usable file list must come back unchanged and without an exception,
  // including one that is an array at the top.
  for (const char* odd :
       {R"({"type": "drop"})", R"({"dataTransfer": 5})", R"({"dataTransfer": {"files": {}}})", "[]"}) {
    Json r = Json::parse(odd);
    Json before = r;
    attach_dropped_paths(r, {"/x"});
    EXPECT_EQ(r, before) << odd;
  }
}

TEST(BridgeScript, CarriesTheObjectsAndQWebChannel) {
  BridgeScriptConfig config;
  config.objects.push_back({"veskApi", {"get_settings", "log_frontend"}, "veskapiready"});
  config.token = "t0k";
  config.trusted_origin = kApp;
  std::string script = build_bridge_script(config);
  EXPECT_NE(script.find(R"("name": "veskApi")"), std::string::npos);
  EXPECT_NE(script.find(R"("readyEvent": "veskapiready")"), std::string::npos);
  EXPECT_NE(script.find("QWebChannel"), std::string::npos);
  // The result is inserted as a JavaScript literal, not as a quoted string, and the guard makes
  // the statement harmless in a document that has no layer.
  EXPECT_EQ(resolve_statement(7, R"({"ok": true})"),
            R"(window.__veskLayer && window.__veskLayer.resolve(7, {"ok": true});)");
}

}  // namespace
}  // namespace vesk::webview

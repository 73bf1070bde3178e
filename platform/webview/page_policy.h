#pragma once
// What a window lets its documents do: which origin is the application's own
// (and so gets the exposed objects and permissions), where the page may
// navigate, and which links go to the desktop's opener instead. Pure
// functions, so that the rules are tested without a display.
#include <QUrl>
#include <functional>
#include <string>

namespace vesk::webview {

// "http://127.0.0.1:8123" for a URL of that server; "" for a URL without a
// network origin (data:, about:, file:).
std::string origin_of(const QUrl& url);

enum class NavigationPolicy {
  // The window stays on its trusted origin: navigation elsewhere is refused,
  // and a link the user clicks goes to the desktop's opener.
  TrustedOriginOnly,
  // Any navigation (the service login window browses real sites).
  Anywhere,
};

enum class NavigationKind { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

enum class NavigationDecision { Accept, Refuse, OpenExternally };

// Decides one navigation request of a window whose own documents come from
// `trusted_origin` ("" for an inline page loaded by the window itself, which
// `own_inline_load` marks).
NavigationDecision decide_navigation(NavigationPolicy policy, const std::string& trusted_origin, const QUrl& target,
                                     NavigationKind kind, bool main_frame, bool own_inline_load);

// Links the desktop opener may receive: web and mail links only.
bool is_external_link(const QUrl& url);

// A request of a page for a browser feature (camera, microphone, ...).
struct PermissionRequest {
  std::string origin;   // the security origin asking
  std::string feature;  // the Qt feature name: "MediaAudioCapture", ...
};
// The application's policy for its own origin; true grants.
using PermissionPolicy = std::function<bool(const PermissionRequest&)>;

// Installs the policy every window consults; call before the first window.
// Without a policy every request is refused.
void set_permission_policy(PermissionPolicy policy);

// The answer to a request: refused for any origin other than the window's
// trusted origin, whatever the policy says; otherwise the policy's answer.
bool decide_permission(const std::string& trusted_origin, const PermissionRequest& request);

}  // namespace vesk::webview

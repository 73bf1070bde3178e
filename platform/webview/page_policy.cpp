/*
 * Reduces URLs to one text form of their origin and judges navigation and permission requests by
 * comparing that text with the trusted origin. The navigation rules are tried in order and the
 * first that matches decides. The permission policy sits in one process-wide slot behind a mutex.
 */
#include "platform/webview/page_policy.h"

#include <mutex>

namespace vesk::webview {

std::string origin_of(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return {};
  if (url.host().isEmpty()) return {};
  // The port is written out even when the URL has none: an https URL then ends in ":443" and
  // equals the same URL naming 443.
  int port = url.port(scheme == "https" ? 443 : 80);
  return (scheme + "://" + url.host().toLower() + ":" + QString::number(port)).toStdString();
}

bool is_external_link(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto");
}

NavigationDecision decide_navigation(NavigationPolicy policy, const std::string& trusted_origin, const QUrl& target,
                                     NavigationKind kind, bool main_frame, bool own_inline_load) {
  if (policy == NavigationPolicy::Anywhere) return NavigationDecision::Accept;
  if (own_inline_load && main_frame) return NavigationDecision::Accept;
  // Without the empty test, an empty trusted origin would equal the empty text origin_of gives for
  // a data: or file: URL.
  if (!trusted_origin.empty() && origin_of(target) == trusted_origin) return NavigationDecision::Accept;
  // Empty frames inside our own page are harmless.
  if (!main_frame && (target.toString() == "about:blank" || target.toString() == "about:srcdoc"))
    return NavigationDecision::Accept;
  if (kind == NavigationKind::LinkClicked && is_external_link(target)) return NavigationDecision::OpenExternally;
  return NavigationDecision::Refuse;
}

namespace {
std::mutex& policy_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
PermissionPolicy& policy_slot() {
  static PermissionPolicy* p = new PermissionPolicy;
  return *p;
}
}  // namespace

void set_permission_policy(PermissionPolicy policy) {
  std::lock_guard lock(policy_mutex());
  policy_slot() = std::move(policy);
}

bool decide_permission(const std::string& trusted_origin, const PermissionRequest& request) {
  if (trusted_origin.empty() || request.origin != trusted_origin) return false;
  // Copied out so that the policy runs without the lock and may itself call set_permission_policy.
  PermissionPolicy policy;
  {
    std::lock_guard lock(policy_mutex());
    policy = policy_slot();
  }
  return policy && policy(request);
}

}  // namespace vesk::webview

#pragma once
// The services seen refusing a session since the application started (in
// memory only: a new start trusts the cookies again). The login status shows
// them "invalid" until a check finds the session valid, the login window is
// opened for the service or its cookies are removed.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vesk {

class RefusedSessions {
 public:
  void add(const std::string& service);
  void discard(const std::string& service);
  bool contains(const std::string& service) const;
  std::set<std::string> names() const;

  // A refusal of `service_name` (any letter case; empty does nothing): the
  // service is remembered, the player lets go of an engine kept for it, and
  // when the refused request carried a synced snapshot (kAuthSourceBrowser)
  // the snapshot holding `cookies_txt` (or the one in use) is revoked.
  void mark_invalid(std::optional<std::string_view> service_name, std::string_view auth_source,
                    std::optional<std::string_view> cookies_txt = std::nullopt);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> services_;
};

}  // namespace vesk

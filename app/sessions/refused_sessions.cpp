/*
 * Remembers which services refused a session, in a set guarded by one mutex. A reported refusal
 * goes through mark_invalid, which normalises the name, records it, then passes the news on to the
 * player and, for a synced snapshot, to the snapshot states.
 */
#include "app/sessions/refused_sessions.h"

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sessions/cookie_sources.h"
#include "app/sessions/player_release.h"
#include "app/sessions/snapshot_states.h"

namespace vesk {

// The name is stored as given, without folding its case; callers must pass the lower-case key or
// later lookups will not match.
void RefusedSessions::add(const std::string& service) {
  std::lock_guard lock(mutex_);
  services_.insert(service);
}

void RefusedSessions::discard(const std::string& service) {
  std::lock_guard lock(mutex_);
  services_.erase(service);
}

bool RefusedSessions::contains(const std::string& service) const {
  std::lock_guard lock(mutex_);
  return services_.count(service) > 0;
}

// Returns a copy, so the caller can walk it without holding the lock.
std::set<std::string> RefusedSessions::names() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void RefusedSessions::mark_invalid(std::optional<std::string_view> service_name, std::string_view auth_source,
                                   std::optional<std::string_view> cookies_txt) {
  std::string name = to_lower_full_unicode(service_name.value_or(""));
  if (name.empty()) return;
  add(name);
  // add() has already let go of mutex_, so a player hook that asks this object about a service
  // does not deadlock.
  release_waiting_player("compte", name);
  // Only a refused snapshot proves anything about a snapshot.
  if (auth_source == kAuthSourceBrowser) mark_browser_session_revoked(name, cookies_txt);
}

}  // namespace vesk

#include "app/sessions/player_release.h"

#include <memory>
#include <mutex>

namespace vesk {

namespace {

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const PlayerReleaseHook>& hook_slot() {
  static std::shared_ptr<const PlayerReleaseHook> slot;
  return slot;
}

}  // namespace

void set_player_release_hook(PlayerReleaseHook hook) {
  auto next = hook ? std::make_shared<const PlayerReleaseHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(next);
}

void release_waiting_player(std::string_view motif, const std::optional<std::string>& service) {
  std::shared_ptr<const PlayerReleaseHook> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  // Called outside the lock so that a hook may itself install another one.
  if (hook) (*hook)(motif, service);
}

}  // namespace vesk

#pragma once
// When the account behind a service changes (a new snapshot account, a
// refusal, a login window opened, cookies removed), the player must let go
// of an engine it keeps for a link of that service. The player installs its
// release here; until it does, a release asks nothing of anyone.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// motif: the reason ("compte" for a change of account); service: a service
// key, or nothing for every kept engine. Must return at once.
using PlayerReleaseHook = std::function<void(std::string_view motif, const std::optional<std::string>& service)>;

// Installs the player's release (an empty hook removes it).
void set_player_release_hook(PlayerReleaseHook hook);

// Asks the player to release its kept engines for `service`; never waits for
// an engine to close.
void release_waiting_player(std::string_view motif, const std::optional<std::string>& service = std::nullopt);

}  // namespace vesk

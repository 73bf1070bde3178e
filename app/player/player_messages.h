#pragma once
// The player's messages to the page ("media", "shown", "state", "error"):
// each a map with its "type", delivered as one script that calls the page's
// handler when the page has installed it.
#include <string>

#include "app/core/json.h"

namespace vesk::player {

// "window.onLecteurMessage && window.onLecteurMessage(<message in page form>)"
std::string player_message_script(const Json& message);
// `fields` followed by "type" = `type`.
Json typed_message(const Json& fields, const std::string& type);

}  // namespace vesk::player

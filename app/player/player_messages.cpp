#include "app/player/player_messages.h"

#include "app/core/json_forms.h"

namespace vesk::player {

std::string player_message_script(const Json& message) {
  return "window.onLecteurMessage && window.onLecteurMessage(" + to_page_json(message) + ")";
}

Json typed_message(const Json& fields, const std::string& type) {
  Json message = Json::object();
  if (fields.is_object())
    for (const auto& [key, value] : fields.items())
      if (key != "type") message[key] = value;
  message["type"] = type;
  return message;
}

}  // namespace vesk::player

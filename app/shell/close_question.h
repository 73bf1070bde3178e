#pragma once
// The question a start from another AppImage asks before it closes the
// running instance: a modal box of its own, before the main window exists.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// The question's text for the running instance's version (a text, or null
// when it recorded none) and this program's own version.
std::string close_question_text(const Json& running_version, const std::optional<std::string>& my_version);

// Asks whether to close the running instance; true only when the user answers
// Yes. No display, or any failure of the toolkit, counts as No.
bool ask_close_vesk_gui(const Json& running_version);

}  // namespace vesk

#pragma once
// The desktop's file manager on the folder that holds a job's output.
#include <string>

#include "app/core/json.h"

namespace vesk::jobs {

// Runs xdg-open on the folder holding `path` (the nearest existing item
// when `path` has gone) and waits for it: {"ok": true}, or {"ok": false,
// "error": "Empty path" | "Path does not exist" | the opener's refusal |
// the failure's text}.
Json open_file_location(const Json& path);

// What the user is told when xdg-open ended with the failure `status`
// (xdg-open's own: 2 the item is missing, 3 no tool to open it with, 4 the
// opening failed).
std::string opener_refusal(int status);

}  // namespace vesk::jobs

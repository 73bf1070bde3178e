#pragma once
// The desktop's file manager on the folder that holds a job's output.
#include "app/core/json.h"

namespace vesk::jobs {

// Runs xdg-open on the folder holding `path` (the nearest existing item
// when `path` has gone) and waits for it: {"ok": true}, or {"ok": false,
// "error": "Empty path" | "Path does not exist" | the failure's text}.
Json open_file_location(const Json& path);

}  // namespace vesk::jobs

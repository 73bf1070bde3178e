#pragma once
// Opening a file of the download history with the desktop's default
// application (xdg-open), or its folder when the file has gone.
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk {

// `path`, or the first alternate naming an existing file; its folder when
// the file has vanished. {"ok": true[, "fallback": "folder"]}, or
// {"ok": false, "code": "NOT_FOUND"|"OPEN_FAILED", "message": ...}.
// xdg-open is given a moment to refuse (OPEN_FAILED with its reason); one
// still running after that is not waited for.
Json open_with_default_app(const std::optional<std::string>& path, const Json& alternates = nullptr);

}  // namespace vesk

#pragma once
// Command results: a map with "ok" and, on failure, "error".
#include <string_view>

#include "app/core/json.h"

namespace vesk {

inline Json ok_result() { return Json{{"ok", true}}; }
inline Json error_result(std::string_view error) { return Json{{"ok", false}, {"error", std::string(error)}}; }

}  // namespace vesk

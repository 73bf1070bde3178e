#pragma once
// The page command table: every command the page may call, in declaration
// order, with its positional parameters and their defaults.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

class Backend;

struct CommandParam {
  CommandParam(std::string n) : name(std::move(n)) {}
  CommandParam(std::string n, Json d) : name(std::move(n)), default_value(std::move(d)) {}
  std::string name;
  std::optional<Json> default_value;  // none: the page must pass it
};

using Args = std::vector<Json>;

struct CommandSpec {
  std::string name;
  std::vector<CommandParam> params;
  Json (*invoke)(Backend&, const Args&);
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Calls `name` with the page's positional arguments (a JSON array, or null
// for none). Missing trailing arguments take their defaults. Names beginning
// with "_" and unknown names are refused. Never throws: a failure becomes
// {"ok": false, "error": ...}.
Json dispatch_command(Backend& backend, std::string_view name, const Json& args);

}  // namespace vesk

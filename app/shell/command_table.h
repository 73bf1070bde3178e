#pragma once
// The page command table. Each command is one row: its name, its positional
// parameters with their types and defaults, and the function that runs it.
// Features add their rows beside their code (`add_<feature>_commands` in
// app/shell/backend_<feature>.cpp); the page's list of names and their order
// is in page_commands.cpp. `dispatch_command` checks the page's arguments
// against the row once, so a handler reads typed values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

class Backend;

// What a parameter accepts. A value of another type is refused with
// {"ok": false, "error": "<name> must be ..."} before the handler runs.
enum class ParamType {
  Text,          // a string
  OptionalText,  // a string, or null for none
  Bool,          // true or false
  Int,           // a whole number
  Number,        // any number
  List,          // a JSON array
  Map,           // a JSON object
  Any,           // anything; the handler (or the feature) reads it loosely
};

struct Param {
  std::string name;
  ParamType type = ParamType::Any;
  std::optional<Json> default_value = std::nullopt;  // none: the page must pass it
};

// The checked arguments of one call, read by parameter name with the
// accessor of the declared type (asking for another type is a programming
// error and throws std::logic_error).
class CommandArgs {
 public:
  CommandArgs(const std::vector<Param>& params, std::vector<Json> values);

  const std::string& text(std::string_view name) const;
  std::optional<std::string> optional_text(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  double number(std::string_view name) const;
  const Json& list(std::string_view name) const;
  const Json& map(std::string_view name) const;
  const Json& any(std::string_view name) const;
  // An `Any` parameter read as a flag: false for null, false, zero, "" and
  // empty lists and maps (the page's loose truth).
  bool truthy(std::string_view name) const;

 private:
  const Json& value(std::string_view name, ParamType type) const;
  const std::vector<Param>& params_;
  std::vector<Json> values_;
};

using CommandHandler = std::function<Json(Backend&, const CommandArgs&)>;

struct CommandRow {
  std::string name;
  std::vector<Param> params;
  CommandHandler handler = nullptr;  // empty: no feature registered the command yet
  // What a command without a handler answers; none: the error
  // "<name> is not available yet". Set by the page's list, never by a feature.
  std::optional<Json> unbuilt_answer = std::nullopt;
};

// One name of the page's list of commands, with the answer it gives until a
// feature registers it (a few answer a bare empty value instead of an error).
struct PageCommand {
  std::string name;
  std::optional<Json> unbuilt_answer = std::nullopt;
};

// Collects the features' rows against the page's list. `add` throws
// std::logic_error for a programming error: a name not in the list, a name
// added twice, a required parameter after one with a default, or a default
// of the wrong type.
class CommandRegistry {
 public:
  explicit CommandRegistry(std::vector<PageCommand> names);
  void add(CommandRow row);
  // Every command of the list in its order; a name no feature added gets a
  // row without handler.
  std::vector<CommandRow> table() const;

 private:
  std::vector<PageCommand> names_;
  std::vector<CommandRow> rows_;
};

// The table built once from the page's list and the features' rows
// (page_commands.h).
const std::vector<CommandRow>& command_table();
// The row of `name`; null for unknown names and names beginning with "_".
const CommandRow* find_command(std::string_view name);

// Calls `name` with the page's positional arguments (a JSON array, or null
// for none). Checks the count and each type, fills missing trailing
// arguments with their defaults, and runs the row's handler; a command not
// built yet gives its unbuilt answer whatever its arguments. Names beginning
// with "_" and unknown names are refused. Never throws: a failure becomes
// {"ok": false, "error": ...}.
Json dispatch_command(Backend& backend, std::string_view name, const Json& args);
// The same for one row, once its name was found.
Json dispatch_row(const CommandRow& row, Backend& backend, const Json& args);

}  // namespace vesk

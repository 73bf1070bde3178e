/*
 * Joins the features' command rows with the page's list of names into one table, and runs page
 * calls against it. Mistakes in the rows throw std::logic_error while the table is built, whereas
 * bad arguments from the page come back as error results. A call goes from dispatch_command
 * through find_command to dispatch_row, which completes and checks the values before it wraps them
 * in CommandArgs for the handler. The table is built on first use and not changed afterwards, so
 * row pointers and the parameter lists that CommandArgs refers to stay valid.
 */
#include "app/shell/command_table.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include "app/core/json_values.h"
#include "app/core/result.h"
#include "app/shell/page_commands.h"

namespace vesk {

namespace {

// "" when `value` is of `type`, else how the refusal ends ("must be a text").
std::string type_mismatch(ParamType type, const Json& value) {
  switch (type) {
    case ParamType::Text: return value.is_string() ? "" : "must be a text";
    case ParamType::OptionalText: return value.is_string() || value.is_null() ? "" : "must be a text";
    case ParamType::Bool: return value.is_boolean() ? "" : "must be true or false";
    case ParamType::Int: {
      // The JSON library keeps large positive numbers as unsigned, and reading one above the
      // signed 64-bit maximum as int64 would wrap to a negative. So 9223372036854775807 is
      // accepted and 9223372036854775808 refused. A value of 2.0 is refused too, since it is
      // stored as a floating-point number.
      bool fits = value.is_number_integer() &&
                  !(value.is_number_unsigned() &&
                    value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
      return fits ? "" : "must be a whole number";
    }
    case ParamType::Number: return json_number_value(value) ? "" : "must be a number";
    case ParamType::List: return value.is_array() ? "" : "must be a list";
    case ParamType::Map: return value.is_object() ? "" : "must be a map";
    case ParamType::Any: return "";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. A new ParamType
  // needs a case here and in type_name.
  return "has an unknown type";
}

const char* type_name(ParamType type) {
  switch (type) {
    case ParamType::Text: return "text";
    case ParamType::OptionalText: return "optional text";
    case ParamType::Bool: return "boolean";
    case ParamType::Int: return "integer";
    case ParamType::Number: return "number";
    case ParamType::List: return "list";
    case ParamType::Map: return "map";
    case ParamType::Any: return "any";
  }
  return "unknown";
}

// Runs once per added row, so dispatch_row can rely on these rules without testing them at each
// call.
void check_declaration(const CommandRow& row) {
  if (!row.handler) throw std::logic_error("command '" + row.name + "' is added without a handler");
  if (row.unbuilt_answer) throw std::logic_error("command '" + row.name + "' is built but has an unbuilt answer");
  bool seen_default = false;
  for (size_t i = 0; i < row.params.size(); ++i) {
    const Param& p = row.params[i];
    // CommandArgs finds a value by the first matching name, so a second parameter of the same name
    // could never be read.
    for (size_t j = 0; j < i; ++j)
      if (row.params[j].name == p.name)
        throw std::logic_error("command '" + row.name + "' has the parameter '" + p.name + "' twice");
    if (p.default_value) {
      seen_default = true;
      if (!type_mismatch(p.type, *p.default_value).empty())
        throw std::logic_error("command '" + row.name + "': the default of '" + p.name + "' is not a " +
                               type_name(p.type));
    } else if (seen_default) {
      // Missing arguments are filled only from the end. With an optional first and a required
      // second parameter, a single argument would fill the first place and the call would still
      // fail, so the default could never be used.
      throw std::logic_error("command '" + row.name + "': the required '" + p.name + "' follows a default");
    }
  }
}

}  // namespace

// ---- CommandArgs ----

CommandArgs::CommandArgs(const std::vector<Param>& params, std::vector<Json> values)
    : params_(params), values_(std::move(values)) {}

// The linear search compares the declared type with the one the accessor asks for, and not the
// value itself, which dispatch_row has already checked. A wrong name or type throws even when the
// value would have fitted.
const Json& CommandArgs::value(std::string_view name, ParamType type) const {
  for (size_t i = 0; i < params_.size() && i < values_.size(); ++i) {
    if (params_[i].name != name) continue;
    if (params_[i].type != type)
      throw std::logic_error("parameter '" + std::string(name) + "' is declared " + type_name(params_[i].type) +
                             ", read as " + type_name(type));
    return values_[i];
  }
  throw std::logic_error("no parameter '" + std::string(name) + "'");
}

// The reference points into this object's own values, so it must not be kept after the handler
// returns.
const std::string& CommandArgs::text(std::string_view name) const {
  return value(name, ParamType::Text).get_ref<const std::string&>();
}
std::optional<std::string> CommandArgs::optional_text(std::string_view name) const {
  const Json& v = value(name, ParamType::OptionalText);
  // Only null becomes "none"; an empty string is still returned as a present text.
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
bool CommandArgs::boolean(std::string_view name) const { return value(name, ParamType::Bool).get<bool>(); }
std::int64_t CommandArgs::integer(std::string_view name) const {
  return value(name, ParamType::Int).get<std::int64_t>();
}
double CommandArgs::number(std::string_view name) const {
  // For values checked by dispatch_row the fallback is not used, because type_mismatch accepts a
  // Number only when the same conversion succeeds.
  return json_number_value(value(name, ParamType::Number)).value_or(0.0);
}
const Json& CommandArgs::list(std::string_view name) const { return value(name, ParamType::List); }
const Json& CommandArgs::map(std::string_view name) const { return value(name, ParamType::Map); }
const Json& CommandArgs::any(std::string_view name) const { return value(name, ParamType::Any); }
bool CommandArgs::truthy(std::string_view name) const { return json_truthy(value(name, ParamType::Any)); }

// ---- CommandRegistry ----

CommandRegistry::CommandRegistry(std::vector<PageCommand> names) : names_(std::move(names)) {}

void CommandRegistry::add(CommandRow row) {
  auto listed = std::find_if(names_.begin(), names_.end(), [&](const PageCommand& c) { return c.name == row.name; });
  if (listed == names_.end()) throw std::logic_error("command '" + row.name + "' is not in the page's list");
  for (const auto& added : rows_)
    if (added.name == row.name) throw std::logic_error("command '" + row.name + "' is added twice");
  // The checks come before the row is stored, so a refused row leaves the registry as it was.
  check_declaration(row);
  rows_.push_back(std::move(row));
}

// Walks the page's names and not the added rows, which gives the result the list's order whatever
// order the features registered in. Rows are copied, so the table does not depend on the registry
// afterwards.
std::vector<CommandRow> CommandRegistry::table() const {
  std::vector<CommandRow> table;
  table.reserve(names_.size());
  for (const auto& command : names_) {
    auto row = std::find_if(rows_.begin(), rows_.end(), [&](const CommandRow& r) { return r.name == command.name; });
    if (row != rows_.end()) table.push_back(*row);
    else table.push_back(CommandRow{command.name, {}, {}, command.unbuilt_answer});
  }
  return table;
}

// ---- the table ----

const std::vector<CommandRow>& command_table() {
  // Never freed: command threads may still dispatch while the process exits.
  static const std::vector<CommandRow>* table = [] {
    // The static initialiser runs once even when several threads make the first call together. If
    // a declaration throws, nothing is stored and the next call builds the table again.
    CommandRegistry registry(page_command_list());
    add_feature_commands(registry);
    return new std::vector<CommandRow>(registry.table());
  }();
  return *table;
}

const CommandRow* find_command(std::string_view name) {
  // The empty test must come first, because front() on an empty view is undefined.
  if (name.empty() || name.front() == '_') return nullptr;
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

Json dispatch_row(const CommandRow& row, Backend& backend, const Json& args) {
  if (!args.is_null() && !args.is_array()) return error_result("Arguments must be a list");
  // Answered before the arguments are counted, since a placeholder row has no parameters and would
  // otherwise refuse a page that sends some.
  if (!row.handler) return row.unbuilt_answer.value_or(error_result(row.name + " is not available yet"));
  std::vector<Json> values = args.is_array() ? args.get<std::vector<Json>>() : std::vector<Json>{};
  if (values.size() > row.params.size()) {
    return error_result(row.name + " takes " + std::to_string(row.params.size()) + " arguments but " +
                        std::to_string(values.size()) + " were given");
  }
  // For parameters a, b = false and c = null, the list [1] becomes [1, false, null], while an
  // empty list stops at a with the "missing" error. After this loop values and parameters have
  // equal length, which the type check below needs to index both.
  for (size_t i = values.size(); i < row.params.size(); ++i) {
    const Param& param = row.params[i];
    if (!param.default_value) return error_result(row.name + " is missing the argument '" + param.name + "'");
    values.push_back(*param.default_value);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    std::string mismatch = type_mismatch(row.params[i].type, values[i]);
    if (!mismatch.empty()) return error_result(row.params[i].name + " " + mismatch);
  }
  try {
    // The handler's exceptions end here, including the std::logic_error of a wrong accessor, so a
    // faulty handler costs one error result and not the process.
    return row.handler(backend, CommandArgs(row.params, std::move(values)));
  } catch (const std::exception& e) {
    return error_result(e.what());
  } catch (...) {
    return error_result("unknown error");
  }
}

Json dispatch_command(Backend& backend, std::string_view name, const Json& args) {
  const CommandRow* row = find_command(name);
  if (!row) return error_result("Unknown command: " + std::string(name));
  return dispatch_row(*row, backend, args);
}

}  // namespace vesk

/*
 * Reads a JSON value as a truth, a text or, where it has one, a double, and looks up members
 * without throwing on a value that is no object. Big integers arrive as binary values and are
 * recognised through big_integer_digits.
 */
#include "app/core/json_values.h"

#include <cstdlib>

#include "app/core/json_forms.h"

namespace vesk {

bool json_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<long long>() != 0;
    case Json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    case Json::value_t::binary: return big_integer_digits(value).has_value();
    default: return false;
  }
}

std::string json_as_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<long long>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<unsigned long long>());
    case Json::value_t::number_float: return format_double(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    // Big integers take this branch too, along with arrays and objects.
    default: return to_page_json(value);
  }
}

std::optional<double> json_number_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  // For example, the digits 18446744073709551616 (2^64) give about 1.8446744073709552e19.
  if (auto digits = big_integer_digits(value)) return std::strtod(digits->c_str(), nullptr);
  return std::nullopt;
}

const Json& json_member(const Json& object, const char* key) {
  // One shared null outlives the call, so a reference to it can be returned; a reference to a
  // found member lasts only as long as the object holds it.
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

}  // namespace vesk

/*
 * Reads loosely shaped JSON values without throwing on a wrong type. member finds a value and
 * folds "not an object", "no such key" and "null" into one null pointer, which is_set, the pointer
 * form of text_of, number_of and whole_number_of accept, so callers can chain them without checks
 * between. The functions keep no state.
 */
#include "app/info/labels/media_labels_values.h"

#include <cmath>
#include <limits>

#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_values.h"

namespace vesk::media_values {

// The pointer refers into `map` itself, so it is usable only while that map lives and is not
// changed. Calling this on a temporary would leave it dangling.
const Json* member(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

bool is_set(const Json* value) { return value && json_truthy(*value); }

std::string text_of(const Json* value) { return value ? text_of(*value) : std::string(); }

std::string text_of(const Json& value) {
  // Non-finite values are caught here, before json_as_text, so that they get these fixed
  // spellings.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    double d = value.get<double>();
    return std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf";
  }
  return json_as_text(value);
}

std::optional<double> number_of(const Json* value) {
  if (!value) return std::nullopt;
  if (auto number = json_number_value(*value)) return number;
  if (value->is_string()) return parse_number_text(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::int64_t> whole_number_of(const Json* value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case Json::value_t::number_integer: return value->get<std::int64_t>();
    // An unsigned value above the int64 maximum would turn negative in the cast, so it is refused
    // instead.
    case Json::value_t::number_unsigned: {
      auto u = value->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // 24.9 becomes 24 and -24.9 becomes -24. The range is checked before the cast because
      // converting an out-of-range double to an integer is undefined; -2^63 itself fits and
      // passes.
      double d = std::trunc(value->get<double>());
      // 2^63 is the first double outside the range.
      if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: return parse_whole_number_text(value->get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

Json lower_keys(const Json& map) {
  Json lowered = Json::object();
  if (!map.is_object()) return lowered;
  for (auto it = map.begin(); it != map.end(); ++it) lowered[to_lower_unicode(it.key())] = it.value();
  return lowered;
}

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Rounds by printing and parsing back, so the result is the double nearest to the printed
  // decimal. With two decimals 0.125, an exact half in binary, gives 0.12. If the text did not
  // parse, the value would come back unrounded.
  return parse_number_text(fixed_decimal(value, decimals)).value_or(value);
}

}  // namespace vesk::media_values

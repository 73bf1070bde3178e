/*
 * Turns version text into a list of decimal strings and orders such lists. Parsing strips leading
 * zeros, and the comparison relies on that, since it takes the longer string for the larger
 * number. Keeping digits as text means no number can overflow.
 */
#include "app/tools/version_tuple.h"

#include "app/core/json_forms.h"
#include "app/core/text.h"

namespace vesk {
namespace {

// With equal lengths, text order is number order; with unequal ones the length decides, so "9" is
// below "10".
int compare_numbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::strong_ordering operator<=>(const VersionTuple& a, const VersionTuple& b) {
  size_t n = std::min(a.parts.size(), b.parts.size());
  for (size_t i = 0; i < n; ++i) {
    int c = compare_numbers(a.parts[i], b.parts[i]);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // The shared parts are equal here, so 1.2 sorts before 1.2.0.
  return a.parts.size() <=> b.parts.size();
}

VersionTuple version_tuple(std::string_view v) {
  std::string text = trim(v);
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  VersionTuple out;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view piece = rest.substr(0, dot);
    // "1.2.3-beta" gives 1 and 2, because the piece "3-beta" is not all digits.
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) break;
    // "08" becomes "8"; a piece of zeros has no other digit and becomes "0".
    size_t nz = piece.find_first_not_of('0');
    out.parts.emplace_back(nz == std::string_view::npos ? std::string_view("0") : piece.substr(nz));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return out;
}

VersionTuple version_tuple_of_json(const Json& v) {
  if (v.is_string()) return version_tuple(v.get_ref<const std::string&>());
  if (v.is_number_integer()) return version_tuple(std::to_string(v.get<long long>()));
  if (v.is_number_unsigned()) return version_tuple(std::to_string(v.get<unsigned long long>()));
  if (v.is_number_float()) return version_tuple(format_double(v.get<double>()));
  // null, booleans (false is empty, and "True" holds no number), containers.
  return {};
}

}  // namespace vesk

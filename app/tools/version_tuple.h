#pragma once
// The one tolerant parser of dotted versions ("2026.08.19", "v1.2.3") used to
// compare tool and application versions. Numbers of any size compare exactly.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct VersionTuple {
  // Decimal numbers without leading zeros ("0" for zero).
  std::vector<std::string> parts;

  bool empty() const { return parts.empty(); }
  // Element by element; a proper prefix is the smaller.
  friend std::strong_ordering operator<=>(const VersionTuple& a, const VersionTuple& b);
  friend bool operator==(const VersionTuple& a, const VersionTuple& b) = default;
};

// Trims white space, drops every leading lower-case "v", splits at "." and
// keeps the numbers up to the first piece that is empty or not all digits.
// Never fails: unparsable text gives the empty tuple.
VersionTuple version_tuple(std::string_view v);
// A JSON value: a string as above, null or false as the empty text, a number
// as its text.
VersionTuple version_tuple_of_json(const Json& v);

}  // namespace vesk

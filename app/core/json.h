#pragma once
// The one JSON value type of the application: key order is part of every
// record's contract, so objects keep insertion order.
#include <nlohmann/json.hpp>

namespace vesk {
using Json = nlohmann::ordered_json;
}  // namespace vesk

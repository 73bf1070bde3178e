#pragma once
// Reading loosely typed values out of records that other programs wrote
// (yt-dlp documents, index files): truthiness and text forms.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// False for null, false, zero, "" and empty arrays and objects; true otherwise
// (a big integer is never zero).
bool json_truthy(const Json& value);

// A number as a double: numbers as they are, a big integer (big_integer) as
// the nearest double; nothing for any other value.
std::optional<double> json_number_value(const Json& value);

// The text form of a value: a string as it is, a number as its shortest
// decimal text ("3", "2.5", "1.0"), true/false as "True"/"False", null as "",
// arrays and objects in the page form.
std::string json_as_text(const Json& value);

// The member `key` of an object, or null when `object` is no object or lacks it.
const Json& json_member(const Json& object, const char* key);

}  // namespace vesk

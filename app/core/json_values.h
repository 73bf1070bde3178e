#pragma once
// Reading loosely typed values out of records that other programs wrote
// (yt-dlp documents, index files): truthiness and text forms.
#include <string>

#include "app/core/json.h"

namespace vesk {

// False for null, false, zero, "" and empty arrays and objects; true otherwise.
bool json_truthy(const Json& value);

// The text form of a value: a string as it is, a number as its shortest
// decimal text ("3", "2.5", "1.0"), true/false as "True"/"False", null as "",
// arrays and objects in the page form.
std::string json_as_text(const Json& value);

// The member `key` of an object, or null when `object` is no object or lacks it.
const Json& json_member(const Json& object, const char* key);

}  // namespace vesk

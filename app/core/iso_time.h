#pragma once
// Reading ISO 8601 dates and times. Accepted: a calendar date (YYYY-MM-DD or
// YYYYMMDD), optionally followed by "T" or a space and a time of day (HH,
// HH:MM, HH:MM:SS, HHMM or HHMMSS, seconds with an optional "." or ","
// fraction), optionally followed by "Z" or an offset (+HH, +HH:MM or +HHMM,
// either sign). A date alone is midnight; a time without a zone is UTC.
#include <chrono>
#include <optional>
#include <string_view>

namespace vesk {

using UtcMicros = std::chrono::sys_time<std::chrono::microseconds>;

// The moment `text` names, or nothing when it is not such a date.
std::optional<UtcMicros> parse_iso8601(std::string_view text);

UtcMicros utc_now();

}  // namespace vesk

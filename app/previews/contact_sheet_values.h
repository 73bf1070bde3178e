#pragma once
// The short texts of a contact sheet: durations, thumbnail timestamps, sizes,
// bit rates, sampling rates and channel descriptions, always English with
// fixed units. Arguments are values as the media analysis record holds them;
// an empty value (null, false, zero, "") has a fixed answer. Pure.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

// True for a missing field's null, false, zero and "" (what the sheet's rows
// leave out).
bool sheet_value_empty(const Json& value);

// H:MM:SS or MM:SS, fractions dropped; a number or numeric text, else nothing.
std::optional<std::string> sheet_duration_text(const Json& seconds);
// Thumbnail time, truncated toward zero (negative: 0); hours shown exactly
// when `show_hours`, so one grid never mixes forms.
std::string sheet_timestamp_text(double seconds, bool show_hours);
// "0 B", "1.5 KiB", "1024 KiB", "4.5 GiB": powers of 1024 up to TiB.
std::string sheet_size_text(const Json& bytes);
// "800 b/s", "128 kb/s", "4.5 Mb/s"; nothing for an empty or negative rate.
std::optional<std::string> sheet_bitrate_text(const Json& bits_per_second);
// "44.1 kHz", "48 kHz"; nothing for an empty or negative rate.
std::optional<std::string> sheet_samplerate_text(const Json& hertz);
// The layout name capitalised ("Stereo", "5.1(side)"), else Mono, Stereo or
// "N channels"; nothing when neither is known.
std::optional<std::string> sheet_channels_text(const Json& channels, const Json& layout);

}  // namespace vesk

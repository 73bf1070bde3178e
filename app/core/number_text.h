#pragma once
// Numbers read from and written to text the same way whatever the process
// locale is: the decimal and whole-number readers that tool outputs (ffprobe
// tags, yt-dlp listings) go through, and fixed-point writing.
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// A decimal number text (sign, digits with an optional point, optional
// exponent) with Unicode white space around it; nullopt otherwise.
std::optional<double> parse_number_text(std::string_view text);
// An optional sign and ASCII digits with white space around it; nullopt
// also when the number does not fit in 64 bits.
std::optional<long long> parse_whole_number_text(std::string_view text);

// Fixed-point text of a double with exactly `decimals` decimals, rounded
// from the exact binary value (ties to even), independent of the locale.
std::string fixed_decimal(double value, int decimals);

}  // namespace vesk

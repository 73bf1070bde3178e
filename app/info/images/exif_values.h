#pragma once
// Photo tag values as the media prober writes them ("48:1, 51:1, 2440:100",
// "0.004") turned into numbers and into the short labels of the Media Info
// tab. Pure functions; a null tag value is passed as an empty text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/number_text.h"
#include "app/info/images/image_bytes.h"

namespace vesk {

// One entry per non-blank comma-separated piece; an unreadable piece (or a
// zero denominator) keeps its place as nullopt.
std::vector<std::optional<double>> media_info_exif_numbers(std::string_view value);
// The first entry of the list; nullopt when the list is empty or that entry is null.
std::optional<double> media_info_exif_number(std::string_view value);
// "1/250 s", "1.5 s"; nullopt for a missing, zero, negative or non-finite time.
std::optional<std::string> media_info_exposure_time(std::string_view value);
// Fixed-point with `digits` decimals (at least 1), trailing zeros and point removed.
std::string media_info_short_number(double value, int digits = 1);
// "72 dpi", "300 × 600 dpi"; nullopt when absent or either density is 0.
std::optional<std::string> media_info_dpi_label(const std::optional<DpiPair>& dpi);
// "Auto, fired", "Did not fire"...; nullopt unless the value is a whole
// number of at most 64 bits.
std::optional<std::string> media_info_flash_label(std::string_view value);

}  // namespace vesk

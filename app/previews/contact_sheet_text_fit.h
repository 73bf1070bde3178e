#pragma once
// Fitting a header line of the drawn contact sheet into its room without
// loading a font: the width is estimated from the characters (East Asian
// wide and fullwidth ones count 1.9 times an average narrow one), and a text
// that is too wide is cut by bisection and ends with "…". Pure.
#include <string>
#include <string_view>

namespace vesk {

inline constexpr double kSheetCharPxTitle = 14.5;
inline constexpr double kSheetCharPxSpec = 6.8;

// Estimated width in pixels: the sum over the code points of `avg_char_px`
// times 1.9 (wide, fullwidth) or 1.0 (all others).
double sheet_text_width_estimate(std::string_view text, double avg_char_px);

// `text` when its estimate is at most `max_width_px`, else the longest prefix
// (without trailing white space) that fits with one average character to
// spare, followed by "…".
std::string sheet_fit_text(std::string_view text, double avg_char_px, double max_width_px);

}  // namespace vesk

/*
 * Finds out whether a picture is shown mirrored and with which quarter turn, from a display matrix
 * or an Exif orientation. Both readers return the turn that remains once a horizontal mirror is
 * taken out, as 0, 90, 180 or 270, and nullopt when they find no mirroring. mirrored_label then
 * words that turn for display.
 */
#include "app/info/labels/display_flip.h"

#include <cmath>
#include <numbers>
#include <sstream>
#include <vector>

#include "app/info/labels/media_labels_geometry.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk {

namespace {

// The nine numbers of ffprobe's "displaymatrix" text (rows "00000000:  a b u").
std::optional<std::vector<double>> matrix_values(const std::string& text) {
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream numbers(line.substr(colon + 1));
    double v = 0;
    while (numbers >> v) values.push_back(v);
  }
  if (values.size() != 9) return std::nullopt;
  return values;
}

int quarter_turn(double degrees) {
  long turns = std::lround(degrees / 90.0);
  // The remainder of a negative number is negative in C++, so 4 is added before the second one:
  // -90 degrees is -1 turn, then 3, then 270.
  return static_cast<int>(((turns % 4) + 4) % 4) * 90;
}

}  // namespace

std::optional<int> mirrored_turn_of_matrix(const Json& side_data_list) {
  if (!side_data_list.is_array()) return std::nullopt;
  for (const Json& entry : side_data_list) {
    std::string type = media_values::text_of(media_values::member(entry, "side_data_type"));
    if (type != "Display Matrix" && type != "3x3 displaymatrix") continue;
    auto m = matrix_values(media_values::text_of(media_values::member(entry, "displaymatrix")));
    // The first display matrix decides; if it does not hold nine numbers, later entries are not
    // tried.
    if (!m) return std::nullopt;
    const std::vector<double>& v = *m;
    // A negative determinant of the 2x2 part means a mirror. With rows "1 0" and "0 -1" it is -1,
    // the angle below comes to -180, and the result is 180, the same as Exif orientation 4.
    if (v[0] * v[4] - v[1] * v[3] >= 0) return std::nullopt;
    // The matrix times a horizontal mirror is a plain rotation, read as
    // ffprobe reads one (minus the angle of its first row).
    double degrees = -std::atan2(v[1], -v[0]) * 180.0 / std::numbers::pi;
    return quarter_turn(degrees);
  }
  return std::nullopt;
}

std::optional<int> mirrored_turn_of_exif(const Json& orientation) {
  std::string text = media_values::text_of(orientation);
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  auto last = text.find_last_not_of(" \t");
  text = text.substr(first, last - first + 1);
  // Only these four orientations are mirrored; the plain rotations 1, 3, 6 and 8 fall through to
  // nullopt.
  if (text == "2") return 0;
  if (text == "4") return 180;
  if (text == "5") return 270;
  if (text == "7") return 90;
  return std::nullopt;
}

std::string mirrored_label(int turn) {
  auto turn_label = media_info_rotation_label(turn);
  // A turn for which the rotation label is absent is shown as "Mirrored" alone.
  return turn_label ? "Mirrored, " + *turn_label : std::string("Mirrored");
}

}  // namespace vesk

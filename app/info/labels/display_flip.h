#pragma once
// Mirrored pictures. ffprobe reports a display matrix that flips the picture
// (EXIF orientations 2, 4, 5 and 7, or a video's matrix with a negative
// determinant) with a "rotation" that reads as a plain turn: a horizontal
// mirror comes out as 180°. These helpers tell the mirror apart, with the
// turn that is left once the mirror is taken out.
#include <optional>

#include "app/core/json.h"

namespace vesk {

// The turn (0, 90, 180 or 270, counter-clockwise as ffprobe signs it) of the
// first "Display Matrix"/"3x3 displaymatrix" entry of `side_data_list` when
// that matrix mirrors the picture; nullopt when it does not or none reads.
std::optional<int> mirrored_turn_of_matrix(const Json& side_data_list);

// The same for an EXIF orientation tag ("2", "4", "5", "7"; blanks allowed);
// nullopt for the plain orientations and for anything else.
std::optional<int> mirrored_turn_of_exif(const Json& orientation);

// "Mirrored", "Mirrored, 90° clockwise", "Mirrored, 180°"...
std::string mirrored_label(int turn);

}  // namespace vesk

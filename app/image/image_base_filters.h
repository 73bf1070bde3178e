#pragma once
// The base edits every output of an image conversion gets, as one ffmpeg
// filter text: EXIF removal, rotation or flip, crop to a ratio, limit of the
// longer side, flattening of a transparent picture onto a plain background.
// The flattening is a labelled graph (pads veskfg, veskbg, veskbg2), so the
// text is merged into a list only through merge_image_filters.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"
#include "app/image/image_size.h"

namespace vesk {

// How the opaque background of a flattened picture is made: drawbox's
// replace mode over the picture's copy, or, for an ffmpeg that crashes on it
// (drawbox_fill.h), a fill of the copy made opaque RGB first.
enum class BackgroundFill { DrawboxReplace, OpaqueCopy };

// nullopt when there is nothing to do (metadata kept and no other edit).
// `params` is the file's validated copy; `source_size` is known only for
// "webp" (its 16383 side limit) and "jpeg2000".
std::optional<std::string> image_base_filters(const Json& params, std::string_view container, bool source_has_alpha,
                                              std::optional<ImageSize> source_size = std::nullopt,
                                              BackgroundFill fill = BackgroundFill::OpaqueCopy);

}  // namespace vesk

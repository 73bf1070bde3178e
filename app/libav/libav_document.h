#pragma once
// The sections of the prober's JSON document ("format", one of "streams",
// "chapters", "frames") written from an opened MediaInput, field for field
// and in the same order, so the record builders read either source alike.
#include <filesystem>
#include <optional>

#include "app/core/json.h"
#include "app/libav/libav_input.h"

namespace vesk::libav {

Json format_json(const MediaInput& input, const std::filesystem::path& shown_name);
Json stream_json(const MediaInput& input, unsigned index);
Json chapter_json(const AVChapter& chapter);
// nullopt when the frame's side data cannot be written here.
std::optional<Json> frame_json(const MediaInput& input, const DecodedFrame& decoded);

}  // namespace vesk::libav

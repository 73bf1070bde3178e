#pragma once
// What each output container takes: the per-container format options
// checked (clamped into range, or dropped so the container's default
// applies), the container Auto mode picks for a file, and which containers
// keep transparency.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// The nine output containers, in their fixed order. Names compare exactly.
inline constexpr std::array<std::string_view, 9> kImageContainers = {"jpeg", "png", "webp",     "exr", "tiff",
                                                                     "bmp",  "gif", "jpeg2000", "avif"};

bool is_image_container(std::string_view container);

// A copy of `params` in which every format option of `container` is valid or
// gone: a whole number out of its range is clamped into it, a text outside
// its set (or anything unreadable: empty, real numbers, booleans, null) is
// removed. Other keys pass untouched; an unknown container changes nothing.
Json validated_image_params(std::string_view container, const Json& params);

// Auto mode: the container of the file's own extension (case-insensitive),
// "png" for any other file.
std::string auto_image_container(const std::filesystem::path& path);

// False for "jpeg" and "avif", and for "bmp" unless its colour depth is
// "32bit" (absent counts as "32bit"); true otherwise. `params` is the
// validated copy.
bool image_container_keeps_alpha(std::string_view container, const Json& params);

// The text form a parameter value is compared in: a string as it is, a
// whole number in decimal, anything else in a form no rule accepts.
std::string image_param_text(const Json& value);

}  // namespace vesk

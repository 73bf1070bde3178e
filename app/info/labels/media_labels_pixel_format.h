#pragma once
// Bit depth, chroma subsampling and alpha read from an ffmpeg pixel-format
// name (yuv420p10le, nv12, rgba64be...), whatever its case.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/json.h"

namespace vesk {

// YUV family prefix to chroma subsampling.
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kMediaInfoChromaByPrefix{{
    {"yuv420", "4:2:0"}, {"yuv422", "4:2:2"}, {"yuv444", "4:4:4"},
    {"yuv410", "4:1:0"}, {"yuv411", "4:1:1"}, {"yuv440", "4:4:0"},
}};
// clang-format on

// Bits per colour component: the decoder's bits_per_raw_sample when it is a
// whole number from 1 to 32, else read from the name; nullopt with neither.
std::optional<int> media_info_bit_depth_from_pix_fmt(std::string_view pix_fmt,
                                                     const Json& bits_per_raw_sample = nullptr);

// "4:2:0", "4:2:2", "4:4:4", "4:1:0", "4:1:1", "4:4:0"; nullopt for RGB,
// grey, palette and unknown formats.
std::optional<std::string> media_info_chroma_from_pix_fmt(std::string_view pix_fmt);

bool media_info_pix_fmt_has_alpha(std::string_view pix_fmt);

}  // namespace vesk

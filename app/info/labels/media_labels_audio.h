#pragma once
// Audio stream labels: codec and profile without repeating a name, lossless
// or lossy, and the bit depth of a lossless stream.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

// Codecs that are lossless whatever their profile (ffprobe names).
inline constexpr std::array<std::string_view, 9> kMediaInfoLosslessAudio{"flac", "alac", "truehd", "mlp",    "wavpack",
                                                                         "ape",  "tta",  "tak",    "shorten"};

// "AAC LC", "HE-AAC v2", "DTS-HD MA", "TrueHD Atmos", "Unknown"; never empty.
// `codec` is the codec's display name, `profile` ffprobe's profile.
std::string media_info_audio_label(const Json& codec, const Json& profile);

// Lossless codecs, every PCM variant, and DTS whose profile names DTS-HD MA.
bool media_info_audio_lossless(const Json& codec_name, const Json& profile);

// Bits per sample from the stream's sample bits or its PCM codec name.
std::optional<std::int64_t> media_info_audio_bit_depth(const Json& stream);

}  // namespace vesk

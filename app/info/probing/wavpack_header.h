#pragma once
// The channel count a WavPack file's first block declares (its channel-info
// metadata, or its mono flag), which the demuxer drops for the channel mask
// when the two disagree: a four-channel file with a mono mask reads as one
// channel there.
#include <filesystem>
#include <optional>

#include "app/info/images/image_bytes.h"

namespace vesk {

// nullopt when the file does not start with a WavPack block.
std::optional<int> wavpack_channel_count(const std::filesystem::path& path);
std::optional<int> wavpack_channel_count_of(ImagePrefix& data);

}  // namespace vesk

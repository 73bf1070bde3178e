#pragma once
// The payload of a stream: its own packets, without the container's tags,
// pictures, padding and headers, counted without decoding. Over the
// stream's duration it is the stream's real bit rate where the stream
// states none (or only MPEG video's "variable" marker).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/info/probing/libav_probe.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr std::chrono::seconds kStreamPayloadLimit{10};

// A native FLAC file's audio frames: the file after its metadata blocks
// (tags, pictures, padding), an ID3v1 tag at its end aside; nullopt when the
// file is no FLAC or cannot be read.
std::optional<std::int64_t> flac_frame_bytes(const std::filesystem::path& path);

// The stream's packets counted through the media libraries (or by the
// prober when `probe` names another program), up to `max_bytes` of them
// (0: all) and `limit`; nullopt when they cannot be read.
std::optional<PacketTally> stream_packet_tally(const std::filesystem::path& path, std::int64_t stream_index,
                                               std::int64_t max_bytes, const FfprobeOptions& probe,
                                               std::chrono::milliseconds limit = kStreamPayloadLimit);

// An audio stream's whole payload in bytes: a native FLAC file's frames,
// else all its packets; nullopt when they cannot all be read within `limit`.
std::optional<std::int64_t> audio_stream_payload_bytes(const std::filesystem::path& path, std::int64_t stream_index,
                                                       const std::string& codec_name, const FfprobeOptions& probe,
                                                       std::chrono::milliseconds limit = kStreamPayloadLimit);

}  // namespace vesk

#pragma once
// The analysis document read in-process through the ffmpeg libraries, in the
// shape of "ffprobe -print_format json -show_streams -show_chapters
// -show_format" (pictures add "-show_frames -read_intervals %+#1"), which
// spares the analysis the prober's start-up. Whatever cannot be written
// here exactly is left to the prober itself.
//
// The ffmpeg libraries live in a module of their own, <base_dir>/lib/
// vesk_libav.so, loaded on the first analysis: linked into the program they
// would be loaded at every start, with the ninety libraries they need.
// Without the module every analysis goes to the prober.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

struct LibavProbeResult {
  std::optional<Json> document;  // nullopt: ask the prober instead
  bool timed_out = false;        // reading passed the limit: no point asking again
};

// The packets of one stream: how many, their bytes, whether the count
// reached the end of the file, and the first bytes of the first one.
struct PacketTally {
  std::int64_t packets = 0;
  std::int64_t bytes = 0;
  bool whole = false;
  std::string first_bytes;  // up to 16
};

// The module's entry points, as its function kLibavModuleEntry gives them.
struct LibavModule {
  int version = 0;
  LibavProbeResult (*probe_document)(const std::filesystem::path& path, bool with_first_frame, std::int64_t max_pixels,
                                     std::chrono::milliseconds limit) = nullptr;
  // The first decoded frame of one stream, in the prober's shape.
  std::optional<Json> (*first_frame)(const std::filesystem::path& path, std::int64_t stream_index,
                                     std::chrono::milliseconds limit) = nullptr;
  // The packets of one stream, counted from the file's start.
  std::optional<PacketTally> (*stream_packets)(const std::filesystem::path& path, std::int64_t stream_index,
                                               std::int64_t max_bytes, std::chrono::milliseconds limit) = nullptr;
};
// Raised whenever LibavModule changes: a module of another build is not used.
inline constexpr int kLibavModuleVersion = 3;
inline constexpr const char* kLibavModuleFile = "vesk_libav.so";
inline constexpr const char* kLibavModuleEntry = "vesk_libav_module";

// The loaded module, or nullptr when it cannot be loaded (the prober is then
// asked); a failed load is tried again on the next call.
const LibavModule* libav_module();

// `path` must be absolute. `max_pixels` above 0 bounds the pictures the
// decoders may allocate (a larger one is not decoded: the document then
// has no first frame and the stream no size).
LibavProbeResult libav_probe_document(const std::filesystem::path& path, bool with_first_frame,
                                      std::chrono::milliseconds limit, std::int64_t max_pixels = 0);

// The first decoded frame of one stream as the prober prints it ({} when the
// stream gives none); nullopt when it cannot be written here (the prober is
// then asked).
std::optional<Json> libav_first_frame(const std::filesystem::path& path, std::int64_t stream_index,
                                      std::chrono::milliseconds limit);
// The packets of one stream (its payload, the container's own bytes aside),
// read without decoding until the end of the file, until the stream's
// packets hold `max_bytes` (0: no bound) or until `limit`; nullopt when a
// read fails (or without the module).
std::optional<PacketTally> libav_stream_packets(const std::filesystem::path& path, std::int64_t stream_index,
                                                std::int64_t max_bytes, std::chrono::milliseconds limit);
// Its side_data_list alone ([] when it has none).
std::optional<Json> libav_first_frame_side_data(const std::filesystem::path& path, std::int64_t stream_index,
                                                std::chrono::milliseconds limit);

}  // namespace vesk

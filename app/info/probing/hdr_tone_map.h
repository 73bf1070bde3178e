#pragma once
// HDR video frames made standard-range: whether a source's first video
// stream has a PQ or HLG transfer, and then the filter chain that maps its
// frame to BT.709 SDR (placed first in the frame's filters; it would wash
// out a standard-range frame, so it goes to HDR sources only). The answer
// is remembered per file version for the frame exports and thumbnails.
#include <filesystem>
#include <optional>
#include <string>

#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr const char* kHdrToneMapChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=rgb24";

// kHdrToneMapChain when the transfer is "smpte2084" or "arib-std-b67";
// nullopt otherwise and on any failure (missing file or ffprobe, 20 s limit).
std::optional<std::string> hdr_tone_map_chain(const std::filesystem::path& path, const FfprobeOptions& probe = {});

// The same answer, remembered under (path text, modification time, size):
// one probe per file version. The memo is emptied whole before a store once
// it holds more than 64 entries. A file whose status cannot be read is
// probed without the memo. Safe from any thread.
std::optional<std::string> hdr_tone_map_chain_cached(const std::optional<std::filesystem::path>& path,
                                                     const FfprobeOptions& probe = {});

// Tests: the number of remembered entries, and a fresh memo.
size_t hdr_tone_map_memo_size();
void reset_hdr_tone_map_memo();

}  // namespace vesk

#pragma once
// Colour names of a video stream and its HDR format label (HDR10, HLG,
// HDR10+, Dolby Vision with its profile), and the probe of the side data of
// a stream's first decoded frame.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

using ColourNameTable = std::span<const std::pair<std::string_view, std::string_view>>;

// ffprobe's lower-case value names to readable names, one table per kind.
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMediaInfoPrimariesNames{{
    {"bt709", "BT.709"},      {"bt2020", "BT.2020"},        {"smpte432", "Display P3"},
    {"smpte431", "DCI-P3"},   {"bt470bg", "BT.601 PAL"},    {"smpte170m", "BT.601 NTSC"},
    {"bt470m", "BT.470 M"},   {"smpte240m", "SMPTE 240M"},  {"film", "Film"},
    {"jedec-p22", "EBU 3213"},
}};
// clang-format on
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kMediaInfoTransferNames{{
    {"bt709", "BT.709"},        {"smpte2084", "PQ"},        {"arib-std-b67", "HLG"},
    {"iec61966-2-1", "sRGB"},   {"bt2020-10", "BT.2020"},   {"bt2020-12", "BT.2020"},
    {"smpte170m", "BT.601"},    {"gamma22", "Gamma 2.2"},   {"gamma28", "Gamma 2.8"},
    {"linear", "Linear"},       {"log100", "Log"},          {"log316", "Log"},
    {"smpte428", "SMPTE 428"},
}};
// clang-format on
// clang-format off
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMediaInfoMatrixNames{{
    {"bt709", "BT.709"},         {"bt2020nc", "BT.2020 non-constant"}, {"bt2020c", "BT.2020 constant"},
    {"bt470bg", "BT.601"},       {"smpte170m", "BT.601"},              {"gbr", "RGB"},
    {"ycgco", "YCgCo"},          {"smpte240m", "SMPTE 240M"},          {"fcc", "FCC"},
    {"ictcp", "ICtCp"},
}};
// clang-format on

// The table of a kind: "primaries", "transfer" or "matrix"; empty otherwise.
ColourNameTable media_info_color_names(std::string_view kind);

// "BT.709 (bt709)", "PQ (SMPTE2084)": the readable name with ffprobe's value
// as given; the value alone when unnamed; nullopt when absent or blank.
std::optional<std::string> media_info_color_label(std::string_view kind, const Json& value);

// "HDR10", "HLG", "HDR10+", "Dolby Vision 8.1 / HDR10", "Dolby Vision 5";
// nullopt when the stream carries no HDR format.
std::optional<std::string> media_info_hdr_label(const Json& stream);

// The profile of a Dolby Vision configuration record: "8.1", "8.4", "5".
std::optional<std::string> media_info_dovi_profile(const Json& entry);

// The side_data_list of the first decoded frame of one stream (ffprobe, 10 s
// limit, run in the program's folder). Always a list: empty when the run
// fails, times out or prints no usable JSON.
Json media_info_first_frame_side_data(const std::filesystem::path& path, std::int64_t stream_index,
                                      const FfprobeOptions& options = {});

// The scan of a decoded frame (ffprobe's "interlaced_frame" and
// "top_field_first"): "tt", "bb" or "progressive"; nullopt when it says
// nothing.
std::optional<std::string> media_info_frame_field_order(const Json& frame);

// The first decoded frame of one stream with its scan fields only (ffprobe,
// 10 s limit); {} when the run fails or prints nothing usable.
Json media_info_first_frame_scan(const std::filesystem::path& path, std::int64_t stream_index,
                                 const FfprobeOptions& options = {});

// Whether the first frame of this video stream is worth probing: its transfer
// is PQ or HLG, or it carries a Dolby Vision configuration record.
bool media_info_wants_first_frame(const Json& stream);

// A copy of `stream` whose side_data_list is extended with the frame entries
// whose type the stream does not already carry.
Json media_info_with_frame_side_data(const Json& stream, const Json& frame_entries);

}  // namespace vesk

#pragma once
// Colour tags of a source and their one repair. Some recordings carry frames
// tagged with the RGB matrix on a YUV picture, or "reserved" primaries and
// transfer; ffmpeg's scaler refuses such frames. The repair is a "setparams"
// filter, put first in the video chain, that replaces each invalid frame tag
// with the tag the stream declares when that one is usable, else "unknown".
#include <chrono>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::chrono::seconds kColorTagProbeTimeout{10};

// `value` lower-cased when it is a usable tag; nothing for an empty,
// "unknown", "unspecified" or "reserved..." tag, and for "gbr"/"rgb" unless
// `rgb_ok`.
std::optional<std::string> usable_color_tag(const std::optional<std::string>& value, bool rgb_ok);

// "setparams=" with the items "colorspace=", "color_primaries=", "color_trc="
// (in that order) for the frame tags that are invalid, or nothing when none
// is. `stream_tags` is the stream map of ffprobe ("color_space",
// "color_primaries", "color_transfer"; any may be missing).
std::optional<std::string> color_tags_setparams(const std::optional<std::string>& pix_fmt,
                                                const std::optional<std::string>& matrix,
                                                const std::optional<std::string>& primaries,
                                                const std::optional<std::string>& transfer,
                                                const Json& stream_tags = Json::object());

// The declared colour tags of the first video stream (one ffprobe run, no
// decoding); an empty map when nothing could be read. Never throws.
Json stream_color_tags(const std::string& path, std::chrono::milliseconds timeout = kColorTagProbeTimeout);

// The repair for a source, from its first decoded frame and its stream tags
// (two ffprobe runs, each within `timeout`); "" when nothing needs repair or
// the probe failed. Never throws.
std::string source_color_tags_fix(const std::string& path, std::chrono::milliseconds timeout = kColorTagProbeTimeout);

}  // namespace vesk

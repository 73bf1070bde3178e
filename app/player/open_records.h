#pragma once
// Small pure readings of what the page asks the player for: the video index
// and the item of a multi-file selection, the length-prefixed quoting of
// values inside mpv's key=value lists, and the choice of one audio format
// group among the tracks that the link hook lists.
#include <optional>
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk::player {

// Items of a multi-file selection are joined by this text.
inline constexpr std::string_view kSelectionSeparator = "|MULTI|";

// `video_index` of the page's parameters when it is a whole number (not a
// boolean, not a fractional number) of at least 1; else 1.
int video_index_of(const Json& params);

// The source itself when it holds no separator; else its item `index` (from
// 1) among the trimmed, non-empty items, or none beyond the last.
std::optional<std::string> selection_item(const std::string& source, int index);

// "%<UTF-8 byte count>%<value>": mpv then takes exactly that many bytes, so
// commas, colons, spaces and brackets in the value survive the list.
std::string mpv_kv_value(std::string_view value);

// The format group of a hook's audio track label: "251" of
// "251-21 - audio only (English)"; the whole label otherwise.
std::string audio_group_key(const std::string& label);

// For a source beginning with "http": the audio list cut down to one format
// group (the first holding a selected or default entry, else the largest,
// the earliest on a tie); every other key unchanged.
Json filter_link_audio_tracks(const Json& tracks, const std::string& source);

}  // namespace vesk::player

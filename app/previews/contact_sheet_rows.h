#pragma once
// The fact rows of a contact sheet's header (GENERAL, VIDEO, AUDIO,
// SUBTITLES) and the grouped track lists, built from the records of the
// media analysis (get_media_details). Pieces are joined by " · "; a fact
// that is not known leaves its piece out. Pure.
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::string_view kSheetSeparator = " \u00b7 ";

// container · duration · size · bitrate · "Modified 05 Mar 2026" (local
// date); the size piece is always there.
std::string sheet_general_line(const Json& general);
// codec (profile) · W×H · aspect · "23.976 fps (CFR)" · 10-bit · chroma ·
// primaries and HDR; "" when nothing is known.
std::string sheet_video_line(const Json& video);
// format · channels · sample rate · bit rate of one audio track.
std::string sheet_audio_line(const Json& audio);
// "English (SRT, Forced) · Unknown (PGS)"; nothing for no track.
std::optional<std::string> sheet_subtitles_line(const Json& subtitles);

// [{label, items}]: audio tracks grouped by format and channel text, items
// their languages; a repeated language shows the track's title.
Json sheet_audio_groups(const Json& audio);
// Subtitle tracks grouped by format; items "English", "Unknown (Forced)".
Json sheet_subtitle_groups(const Json& subtitles);

}  // namespace vesk

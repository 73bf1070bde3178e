#pragma once
// Opt-in diagnostic lines of the player, each switched on by an environment
// variable set to any non-empty text and read at every use.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk::player {

class VideoEngine;

// VESK_DIAG_FS: the full-screen switch's timeline.
bool full_screen_diagnostics_on();
// "diag fs | <epoch ms> | <source> | <detail>" when VESK_DIAG_FS is on.
void diag_fs(const std::string& source, const std::string& detail);
// VESK_DIAG_DEPLACEMENT: the placement of the picture.
bool move_diagnostics_on();
// The page's samples and full-screen timeline ({"echantillons", "evenements"})
// as log lines; a sample or event that cannot be written is skipped.
// Throws std::invalid_argument when either value is not a list.
void write_page_diagnostics(const Json& params);
// VESK_DIAG_YTDL (read when the engine was made): after a try on a link, the
// summary of the link hook's last yt-dlp run ("diag ytdl | resultat | ...":
// the source, whether it loaded, the seconds, the exit status and the count
// of its error lines) and the last 40 of those lines, each cut to 300
// characters. A run the hook did not publish reads as status None, 0 lines.
void resolution_diagnostics(VideoEngine& engine, const std::string& source, bool loaded, double seconds);
// Those lines, from the hook's published JSON record ("status", "stderr").
std::vector<std::string> resolution_lines(const std::string& source, bool loaded, double seconds,
                                          const std::string& published);
// VESK_DIAG_LECTURE: one playback health line at most every 5 s per process.
void playback_health(VideoEngine& engine);
// The health line of these figures (what the engine does not give is 0).
std::string playback_health_line(double pos, double fps_src, double fps_out, double drop_vo, double drop_dec,
                                 double delayed, double avsync, const std::string& hwdec, long long rss_mib);
// After every opening: "diagnostic HDR (<source>) : " and, in this order, the
// colour, output and decoder properties the engine reports for the file
// ("name=value", "None" for what it cannot report, joined by " | ").
void log_hdr_diagnostic(VideoEngine& engine, const std::string& source);
std::string hdr_diagnostic_line(const std::string& source,
                                const std::function<std::optional<std::string>(const char*)>& read);

// Python's text of a boolean, as the diagnostic lines write them.
inline const char* diag_bool(bool value) { return value ? "True" : "False"; }

}  // namespace vesk::player

#pragma once
// A local media file described from one ffprobe run: the card the page shows
// for a local input, and the codecs the download pipelines look at before an
// edit-safe re-encode, with its thumbnail and the subtitle tracks a
// conversion can write as text.
#include <chrono>
#include <filesystem>
#include <string>

#include "app/core/json.h"
#include "app/info/local/thumbnails.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {

inline constexpr int kLocalInfoProbeTimeoutS = 60;

// The title of a local file: its last path component without its extension
// (dots that start the name never begin one): clip.final.mp4 -> clip.final,
// .hidden -> .hidden, a..b -> a.
std::string local_file_title(const std::filesystem::path& path);

// The LocalFileInfo record {ok, title, thumbnail, thumbnails, is_playlist,
// platform, count, duration, specs, subtitles, width, height, fps, vcodec,
// acodec, sample_rate, pix_fmt, alpha, channels[, notice]}, or a failure map
// {ok false, error[, timeout], title "", thumbnail "", duration 0.0, specs []}.
// Never throws. The thumbnail runs ffmpeg with the 60 s limit; `thumbnails`
// gives the program and the colour fix. A picture too large to decode is
// described from its header, without a thumbnail, and `notice` says why; a
// large one is read by one call at a time in the whole program.
Json get_local_file_info(const std::string& file_path, const FfprobeOptions& probe = {},
                         const ThumbnailOptions& thumbnails = {});

}  // namespace vesk

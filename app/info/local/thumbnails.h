#pragma once
// Thumbnails of local media: one JPEG frame, 320 pixels wide, taken from the
// middle of a video or animation and from the start of a still picture,
// returned inline as a data URI. The JPEG passes through a private
// temporary file (owner-only, in a fresh 0700 folder) that is gone when the
// call returns. Image conversion and the local file card reuse the pieces.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/private_temp.h"
#include "app/info/probing/color_tags.h"

namespace vesk {

// 320 pixels wide at the picture's display aspect: a DV frame of 720 x 480
// with 8:9 pixels is 4:3, 320 x 240 (its stored 3:2 would give 213 rows).
inline constexpr std::string_view kThumbnailScaleFilter = "scale=320:round(320/dar):flags=lanczos,setsar=1";
inline constexpr int kThumbnailWidth = 320;

// The colour fix of a source whose frames carry colour tags that ffmpeg's
// scaler refuses: a "setparams=..." filter to put ahead of the scale, or "".
using ColourTagsFix = std::function<std::string(const std::filesystem::path& source)>;

struct ThumbnailOptions {
  std::string ffmpeg;   // empty: the start-up ffmpeg
  std::string ffprobe;  // empty: the start-up ffprobe
  std::chrono::milliseconds run_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds duration_timeout{std::chrono::seconds(5)};
  ColourTagsFix colour_fix;  // none: a failed run is not tried again
};

// The colour fix the product's thumbnail runs retry with: the source's
// colour-tag repair, each of its probes within `probe_timeout`.
ColourTagsFix source_colour_tags_repair(std::chrono::milliseconds probe_timeout = kColorTagProbeTimeout);

// A private temporary ".jpg" for ffmpeg to write; removed with the object.
class ThumbnailFile {
 public:
  ThumbnailFile();  // throws std::filesystem::filesystem_error
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateTempDir dir_;
  std::filesystem::path path_;
};

// True when the run ended with 0 and wrote a non-empty file at `path`.
bool thumb_written(int exit_code, const std::filesystem::path& path);

// "data:image/jpeg;base64,..." of the file's bytes; throws when unreadable.
std::string jpeg_data_uri(const std::filesystem::path& path);

// A seek position as ffmpeg reads it: the shortest text that reads back to
// the same double, whole numbers with ".0" (5.0, 0.02).
std::string seek_seconds_text(double seconds);

// ffmpeg [-ss seek] [decoder options] -i input -vframes 1 -vf scale -q:v 2
// output -y; the input made absolute so it is never read as an option or a
// protocol. The decoder options keep a large picture within its budget
// (child_picture_decode).
std::vector<std::string> thumbnail_command(const std::string& ffmpeg, const std::optional<double>& seek,
                                           const std::filesystem::path& input, const std::filesystem::path& output,
                                           const std::vector<std::string>& decoder_options = {});

// Puts `fix` ahead of the filter that follows "-vf" ("fix,scale=..."); an
// empty `fix` changes nothing.
void prepend_video_filter(std::vector<std::string>& command, const std::string& fix);

// The newest media file directly in `folder` (videos, GIF, then still
// pictures by extension, exact case), or nullopt when it holds none.
std::optional<std::filesystem::path> newest_media_in_folder(const std::filesystem::path& folder);

// The page command: {ok true, thumbnail: data URI} or {ok false, error}
// ("No video file found in directory", "File not found", "ffmpeg not found",
// "Failed to generate thumbnail", the sentence of a picture too large to
// decode, or the failure's own text). A folder gives the thumbnail of its
// newest media file. A large picture is decoded by one run at a time in
// the whole program; a HEIC photo is decoded by heif-convert first. Never
// throws.
Json generate_thumbnail(const Json& file_path, const ThumbnailOptions& options = {});

}  // namespace vesk

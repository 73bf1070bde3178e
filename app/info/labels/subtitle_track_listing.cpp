// The page's listing of the subtitle tracks of one file: one ffprobe run over
// the subtitle streams.
#include <cstdio>
#include <stdexcept>

#include "app/info/labels/media_labels_values.h"
#include "app/info/labels/subtitle_tracks.h"

namespace vesk {

using namespace media_values;

namespace {

// Applies when the caller's options hold a timeout of zero or less.
constexpr std::chrono::seconds kListingTimeout{30};

// Carries an empty "tracks" array as well as the error, so code that walks the tracks, such as
// subtitle_language_union, finds nothing to add and needs no failure case.
Json listing_failure(std::string_view error) {
  return Json{{"ok", false}, {"error", std::string(error)}, {"tracks", Json::array()}};
}

}  // namespace

// Checks path and program first, then runs ffprobe and turns its streams into tracks. Failures
// inside the try block, including the exceptions of subtitle_tracks_of_streams, end as a listing
// with "ok" false.
Json subtitle_track_listing(const Json& path, const FfprobeOptions& options) {
  if (!path.is_string()) return listing_failure("File not found");
  const std::string& text = path.get_ref<const std::string&>();
  std::error_code ec;
  // An embedded NUL would end the path early in system calls and so name another file. The
  // error_code form of exists reports false instead of throwing.
  if (text.empty() || text.find('\0') != std::string::npos || !std::filesystem::exists(text, ec))
    return listing_failure("File not found");
  if (!std::filesystem::exists(options.program, ec)) return listing_failure("ffprobe not available");
  try {
    auto timeout = options.timeout.count() > 0 ? options.timeout : kListingTimeout;
    // Only subtitle streams are selected, so a stream's place in the output is the N of 0:s:N that
    // the track index stands for.
    FfprobeOutput run = run_ffprobe({options.program, "-v", "quiet", "-print_format", "json", "-show_streams",
                                     "-select_streams", "s", media_input_arg(text)},
                                    timeout);
    if (run.timed_out) throw std::runtime_error("ffprobe timed out");
    if (run.exit_code != 0) return listing_failure("Unable to read subtitle tracks");
    Json data = parse_ffprobe_json(run.out);
    if (!data.is_object()) throw std::runtime_error("ffprobe printed no map");
    const Json* streams = member(data, "streams");
    // Output without "streams" counts as a file without subtitles: "ok" is true and the list is
    // empty.
    Json tracks = subtitle_tracks_of_streams(streams ? *streams : Json::array());
    return Json{{"ok", true}, {"tracks", std::move(tracks)}};
  } catch (const std::exception& e) {
    // The cause goes to stderr only; the caller gets the same general message as for a non-zero
    // exit code.
    std::fprintf(stderr, "list_subtitle_tracks(%s): %s\n", text.c_str(), e.what());
    return listing_failure("Unable to read subtitle tracks");
  }
}

}  // namespace vesk

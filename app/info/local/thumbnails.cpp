/*
 * Makes a JPEG thumbnail with ffmpeg and returns it as a data URI, and holds the pieces that other
 * thumbnail code shares: the temporary output, the command, the filter edit and the success check.
 * A request is resolved to one file, a folder standing for its newest media file. A frame from the
 * middle is tried first. The first frame is taken when that run ends well but writes nothing, and
 * the colour repair is tried when it fails. The output counts only when ffmpeg ended with 0 and
 * the file is not empty.
 */
#include "app/info/local/thumbnails.h"

#include <algorithm>
#include <charconv>

#include "app/core/base64.h"
#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/details/picture_budget.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/file_status.h"
#include "app/info/probing/heif_decode.h"
#include "app/info/probing/stream_probe.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

Json failure(const std::string& error) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = error;
  return out;
}

// Videos and GIF first, then the still pictures in code-point order.
std::vector<std::string> media_extensions() {
  // The order matters to newest_media_in_folder, where it settles ties between files of the same
  // age.
  std::vector<std::string> exts{".mp4", ".mkv", ".webm", ".mov", ".avi", ".gif"};
  std::vector<std::string> stills;
  for (std::string_view e : kMediaInfoImageExts)
    if (e != ".gif") stills.emplace_back(e);
  std::sort(stills.begin(), stills.end());
  exts.insert(exts.end(), stills.begin(), stills.end());
  return exts;
}

bool is_still_image(const fs::path& path) {
  std::string ext = to_lower_ascii(path.filename().extension().string());
  return ext != ".gif" &&
         std::find(kMediaInfoImageExts.begin(), kMediaInfoImageExts.end(), ext) != kMediaInfoImageExts.end();
}

// A timeout becomes an exception, while a nonzero exit code is returned for the caller to judge.
// Callers therefore never see a result with timed_out set.
process::RunResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  process::SpawnOptions options;
  if (!app_folders().base_dir.empty()) options.cwd = app_folders().base_dir;
  process::RunResult run = process::run_capture(argv, timeout, std::nullopt, options);
  if (run.timed_out) throw std::runtime_error(argv.front() + " took longer than its limit");
  return run;
}

// The container's duration, 0 when the probe fails in any way.
double probed_duration(const std::string& ffprobe, const fs::path& path, std::chrono::milliseconds timeout,
                       const std::vector<std::string>& decoder_options) {
  try {
    std::vector<std::string> argv{ffprobe, "-v", "quiet", "-print_format", "json", "-show_format"};
    argv.insert(argv.end(), decoder_options.begin(), decoder_options.end());
    argv.push_back(media_input_arg(path));
    auto run = run_child(argv, timeout);
    if (run.exit_code != 0) return 0;
    Json data = parse_ffprobe_json(utf8_with_replacement(run.out));
    const Json* format = media_values::member(data, "format");
    if (!format) return 0;
    return media_values::number_of(media_values::member(*format, "duration")).value_or(0);
  } catch (const std::exception&) {
    return 0;  // no duration: the first frame is taken
  }
}

}  // namespace

// The file is created empty in the temporary folder, so its mere existence proves nothing:
// thumb_written looks at its size, and the command needs "-y" to overwrite it. path_ is made from
// dir_, so dir_ must be initialised first.
ThumbnailFile::ThumbnailFile() : dir_("vesk_thumb_"), path_(dir_.write_file("thumbnail.jpg", "")) {}

// ffmpeg can end with 0 without writing a frame, for instance after a seek past the end, so the
// exit code alone is not enough.
bool thumb_written(int exit_code, const fs::path& path) {
  if (exit_code != 0) return false;
  auto status = file_status(path);
  return status && status->size > 0;
}

std::string jpeg_data_uri(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) throw std::runtime_error("cannot read the thumbnail " + path.string());
  return "data:image/jpeg;base64," + encode_base64(*bytes);
}

// Gives the shortest text that reads back as the same number, with a point whatever the locale. A
// whole number gets ".0": 12 gives "12.0" and 2.5 stays "2.5". The search for "e" and "n" keeps
// the suffix off exponents, "inf" and "nan".
std::string seek_seconds_text(double seconds) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds);
  std::string text(buf, r.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::vector<std::string> thumbnail_command(const std::string& ffmpeg, const std::optional<double>& seek,
                                           const fs::path& input, const fs::path& output,
                                           const std::vector<std::string>& decoder_options) {
  std::vector<std::string> cmd{ffmpeg};
  // Before "-i" the time applies to the input, so ffmpeg seeks there instead of decoding
  // everything up to it. "-ss" must directly follow the program: local_thumbnail rewrites the time
  // by its index.
  if (seek) cmd.insert(cmd.end(), {"-ss", seek_seconds_text(*seek)});
  cmd.insert(cmd.end(), decoder_options.begin(), decoder_options.end());
  cmd.insert(cmd.end(), {"-i", media_input_arg(input), "-vframes", "1", "-vf", std::string(kThumbnailScaleFilter),
                         "-q:v", "2", output.string(), "-y"});
  return cmd;
}

// The new filter runs before those already there: "scale" with the fix "x" becomes "x,scale".
// Called twice, the later fix runs first. A command without a value after "-vf" is left as it is.
void prepend_video_filter(std::vector<std::string>& command, const std::string& fix) {
  if (fix.empty()) return;
  auto it = std::find(command.begin(), command.end(), "-vf");
  if (it == command.end() || it + 1 == command.end()) return;
  *(it + 1) = fix + "," + *(it + 1);
}

// Returns nullopt when no name ends with a known extension. Errors from reading the folder or a
// file's time are thrown, and generate_thumbnail turns them into its failure map.
std::optional<fs::path> newest_media_in_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) entries.push_back(e.path());
  std::vector<fs::path> candidates;
  for (const std::string& ext : media_extensions()) {
    for (const fs::path& p : entries)
      if (p.filename().string().ends_with(ext)) candidates.push_back(p);
  }
  if (candidates.empty()) return std::nullopt;
  std::vector<std::pair<double, fs::path>> timed;
  timed.reserve(candidates.size());
  for (const fs::path& p : candidates) timed.emplace_back(fs::last_write_time(p).time_since_epoch().count(), p);
  // Newest first. The sort is stable, so of two files with the same time the one whose extension
  // comes earlier in media_extensions wins: an .mp4 before an .mkv.
  std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return timed.front().second;
}

// The timeout is captured by value, so the returned function can be kept and called after this one
// has ended.
ColourTagsFix source_colour_tags_repair(std::chrono::milliseconds probe_timeout) {
  return [probe_timeout](const fs::path& source) { return source_color_tags_fix(source.string(), probe_timeout); };
}

namespace {

// The thumbnail of a regular file, with ffmpeg found: {ok, thumbnail} or the failure.
Json thumbnail_of(const fs::path& path, const std::string& ffmpeg, const ThumbnailOptions& options) {
  ChildPictureDecode picture = child_picture_decode(path, kThumbnailWidth);
  if (picture.refused) return failure(*picture.refused);
  // Lives until the function returns, so the turn covers each ffmpeg run below. A large picture
  // waits for at most twice the run timeout; other files take no turn.
  std::optional<LargePictureTurn> turn;
  if (picture.large && !turn.emplace(options.run_timeout * 2).held()) return failure("Failed to generate thumbnail");
  // A still picture is taken from its start: only an animation or a video needs its length.
  bool still = is_still_image(path) || (picture.picture && picture.picture->codec != "gif");
  std::string ffprobe = options.ffprobe.empty() ? ffprobe_program() : options.ffprobe;
  double duration = still ? 0 : probed_duration(ffprobe, path, options.duration_timeout, picture.options);
  ThumbnailFile out;
  std::optional<double> seek;
  // A length of 10 s gives a seek to 5 s. A still picture or an unknown length leaves the seek
  // empty, and the first frame is taken.
  if (duration > 0) seek = duration * 0.5;
  std::optional<DecodedHeif> heif;  // Debian's ffmpeg reads no HEIC: libheif decodes it first
  if (picture.picture && picture.picture->codec == "hevc") {
    // The decoded PNG is what ffmpeg reads in the next step, so `heif` is declared outside this
    // block and stays alive through the runs.
    heif = decode_heif(path, options.run_timeout);
    if (!heif) return failure("Failed to generate thumbnail");
  }
  auto cmd = thumbnail_command(ffmpeg, seek, heif ? heif->png : path, out.path(), picture.options);
  // The orientation is read from the original file, not the PNG, and goes before the scaling, so
  // the size is worked out on the turned picture.
  if (heif) prepend_video_filter(cmd, heif_orientation_filter(path));
  auto run = run_child(cmd, options.run_timeout);
  if (seek && run.exit_code == 0 && !thumb_written(run.exit_code, out.path())) {
    // A seek past the one picture of a cover or a short animation writes
    // nothing while ffmpeg still ends with 0: take the first frame.
    run = run_child(thumbnail_command(ffmpeg, std::nullopt, path, out.path(), picture.options), options.run_timeout);
  } else if (run.exit_code != 0 && options.colour_fix && !picture.large) {
    // A refused picture: the same frame again, through the colour repair
    // (its probe decodes the picture whole: never for a large one).
    std::string fix = options.colour_fix(path);
    // The fix is put in front of whatever filters the command has, including the orientation, and
    // the seek stays the same.
    if (!fix.empty()) {
      prepend_video_filter(cmd, fix);
      run = run_child(cmd, options.run_timeout);
    }
  }
  // Judges the last run made, whichever it was; the temporary file is read only after this check.
  if (!thumb_written(run.exit_code, out.path())) return failure("Failed to generate thumbnail");
  Json ok = Json::object();
  ok["ok"] = true;
  ok["thumbnail"] = jpeg_data_uri(out.path());
  return ok;
}

}  // namespace

// Settles which file and which program to use before any process is started. Exceptions from any
// step become the failure's text.
Json generate_thumbnail(const Json& file_path, const ThumbnailOptions& options) {
  try {
    if (!file_path.is_string()) throw std::invalid_argument("file_path must be a text");
    fs::path path = file_path.get<std::string>();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      auto newest = newest_media_in_folder(path);
      if (!newest) return failure("No video file found in directory");
      path = *newest;
    }
    // Checked after the folder step, so a file picked from a folder must pass as well.
    if (!fs::is_regular_file(path, ec)) return failure("File not found");
    std::string ffmpeg = options.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : options.ffmpeg;
    if (!fs::exists(fs::symlink_status(ffmpeg, ec))) return failure("ffmpeg not found");
    return thumbnail_of(path, ffmpeg, options);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

}  // namespace vesk

/*
 * Builds the card of a local file in one pass: the picture header is looked at first, then the
 * facts are read, then a thumbnail is made, and the subtitle tracks come last. The facts come from
 * ffprobe, or from a document made out of the header when the picture is refused, and both go
 * through the same reader into one Facts value. The thumbnail step needs the duration and width
 * found there, so it must follow the reading. Some failures end the call with a failure map, while
 * others are only logged and leave a card with what is known.
 */
#include "app/info/local/local_file_info.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "app/core/folders.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/details/picture_budget.h"
#include "app/info/images/exif_values.h"
#include "app/info/images/picture_header_document.h"
#include "app/info/labels/media_labels.h"
#include "app/info/local/proposable_subtitles.h"
#include "app/info/local/thumbnails.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds_since(Clock::time_point start) {
  return fixed_decimal(std::chrono::duration<double>(Clock::now() - start).count(), 1) + "s";
}

// Carries the card's main fields with empty values, so a reader finds them on a failure as well.
// "timeout" is present only when it is true.
Json failure(const std::string& error, bool timeout = false) {
  Json out = Json::object();
  out["ok"] = false;
  if (timeout) out["timeout"] = true;
  out["error"] = error;
  out["title"] = "";
  out["thumbnail"] = "";
  out["duration"] = 0.0;
  out["specs"] = Json::array();
  return out;
}

// A missing key and a null both give "", and a value that is not a text is written out as one, so
// callers handle a number the same way whether it came bare or in quotes.
std::string text_of(const Json& stream, const char* key) {
  auto it = stream.find(key);
  if (it == stream.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : json_as_text(*it);
}

// printf's "%g": six significant digits, no trailing zeros, locale-free.
std::string general_number(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// Touches only a to z; the bytes of a multi-byte UTF-8 character lie outside that range and pass
// unchanged.
std::string to_upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Takes an integer or a text holding one. A number with a fraction part, a null or any other type
// gives nullopt.
std::optional<long long> whole_number(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_string()) return parse_whole_number_text(value.get<std::string>());
  return std::nullopt;
}

// Names without a label of their own are upper-cased and cut to 8: "mpeg2video" becomes
// "MPEG2VID". An empty name stays empty, and the caller then adds no spec.
std::string video_codec_label(const std::string& codec) {
  std::string up = to_upper_ascii(codec);
  if (up == "H264" || up == "AVC") return "H.264";
  if (up == "H265" || up == "HEVC") return "H.265";
  if (up == "VP9" || up == "AV1") return up;
  return utf8_prefix(up, 8);
}

// Looks for the name inside the codec's, so variants share a label: "aac_latm" gives "AAC".
// Anything else is cut to 6: "pcm_s16le" becomes "PCM_S1".
std::string audio_codec_label(const std::string& codec) {
  std::string up = to_upper_ascii(codec);
  for (auto [part, label] :
       {std::pair{"AAC", "AAC"}, {"OPUS", "Opus"}, {"MP3", "MP3"}, {"FLAC", "FLAC"}, {"VORBIS", "Vorbis"}})
    if (up.find(part) != std::string::npos) return label;
  return utf8_prefix(up, 6);
}

// What has been read so far. Zero and empty mean unknown, and those defaults go into the card as
// they are when the reading stops early. The codec fields describe one stream of each type, while
// specs gathers labels from every video and audio stream in file order.
struct Facts {
  double duration = 0;
  Json specs = Json::array();
  long long width = 0, height = 0;
  double fps = 0;
  std::string vcodec, acodec, pix_fmt;
  long long sample_rate = 0, channels = 0;
  bool alpha = false;
};

void read_video_stream(const Json& s, Facts& f) {
  const Json& disposition = json_member(s, "disposition");
  // Cover art is a video stream too. It must not fill vcodec, so a song with a cover keeps an
  // empty one and is not taken for a video.
  bool attached_pic = disposition.is_object() && json_truthy(json_member(disposition, "attached_pic"));
  if (f.vcodec.empty() && !attached_pic) {
    f.vcodec = to_lower_ascii(text_of(s, "codec_name"));
    f.pix_fmt = to_lower_ascii(text_of(s, "pix_fmt"));
    std::string alpha_mode;
    const Json& tags = json_member(s, "tags");
    if (tags.is_object())
      for (const auto& [key, value] : tags.items())
        if (to_lower_ascii(key) == "alpha_mode")
          alpha_mode = value.is_string() ? value.get<std::string>() : json_as_text(value);
    // WebM can store transparency beside the main picture, whose pixel format then shows no alpha;
    // the alpha_mode tag tells it instead. The tag's key is compared in lower case because its
    // spelling varies between files.
    f.alpha = media_info_pix_fmt_has_alpha(f.pix_fmt) || alpha_mode == "1";
  }
  if (std::string label = video_codec_label(text_of(s, "codec_name")); !label.empty()) f.specs.push_back(label);
  MediaGeometry g = media_info_geometry(s);
  f.width = g.width.value_or(0);
  f.height = g.height.value_or(0);
  if (auto badge = resolution_badge(f.width, f.height); badge && !badge->empty()) f.specs.push_back(*badge);
  std::optional<double> rate = media_info_frame_rate(s).rate;
  // The rate is rounded to two decimals and read back, so the number in the card agrees with its
  // label: 30000/1001 is 29.97002..., becomes 29.97 and gives "29.97fps". A rate of 60 gives
  // "60fps". A missing or zero rate gives 0 and no label.
  f.fps = rate && *rate != 0 ? parse_number_text(fixed_decimal(*rate, 2)).value_or(0) : 0;
  if (f.fps > 0) f.specs.push_back(general_number(f.fps) + "fps");
}

void read_audio_stream(const Json& s, Facts& f) {
  // Only the first audio stream with a codec name sets these fields; later ones still add their
  // labels to specs below.
  if (f.acodec.empty()) {
    f.acodec = to_lower_ascii(text_of(s, "codec_name"));
    f.sample_rate = whole_number(json_member(s, "sample_rate")).value_or(0);
    const Json& channels = json_member(s, "channels");
    if (!channels.is_null()) {
      auto n = whole_number(channels);
      // A missing count leaves 0, but an unreadable one stops the reading. The codec and sample
      // rate are already stored by then, and probe_local_facts keeps them.
      if (!n) throw std::invalid_argument("invalid channel count: " + json_as_text(channels));
      f.channels = *n;
    }
  }
  if (std::string label = audio_codec_label(text_of(s, "codec_name")); !label.empty()) f.specs.push_back(label);
  std::string bit_rate = text_of(s, "bit_rate");
  // Only a text made of digits reaches stoll, which would throw on a word. The division drops the
  // rest: "128000" gives "128kb/s" and "191999" gives "191kb/s".
  if (!bit_rate.empty() && bit_rate.find_first_not_of("0123456789") == std::string::npos)
    f.specs.push_back(std::to_string(std::stoll(bit_rate) / 1000) + "kb/s");
  std::string rate_text = text_of(s, "sample_rate");
  // Whole kilohertz only: 44100 gives "44kHz", while 800 stays "800Hz".
  if (auto sr = rate_text.empty() ? std::nullopt : parse_whole_number_text(rate_text))
    f.specs.push_back(*sr >= 1000 ? std::to_string(*sr / 1000) + "kHz" : std::to_string(*sr) + "Hz");
}

// The duration is read before the streams. A document without one leaves 0 and goes on, as many
// pictures need, but a duration that is no number throws before any stream is looked at.
void read_probe_document(const Json& doc, Facts& f) {
  const Json& format = json_member(doc, "format");
  if (format.is_object() && format.contains("duration")) {
    const Json& d = format["duration"];
    std::optional<double> value = d.is_number()   ? std::optional(d.get<double>())
                                  : d.is_string() ? parse_number_text(d.get<std::string>())
                                                  : std::nullopt;
    if (!value) throw std::invalid_argument("invalid duration: " + json_as_text(d));
    f.duration = *value;
  }
  const Json& streams = json_member(doc, "streams");
  if (!streams.is_array()) return;
  for (const Json& s : streams) {
    std::string type = text_of(s, "codec_type");
    if (type == "video") read_video_stream(s, f);
    else if (type == "audio") read_audio_stream(s, f);
  }
}

}  // namespace

std::string local_file_title(const fs::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  // The second test finds names whose last dot belongs to the leading dots. For ".hidden" the
  // first other character is at 1 and the dot at 0, so the whole name is the title; for ".a.mp4"
  // they are at 1 and 2, and ".a" is left. A name made of dots alone finds no other character and
  // is kept whole.
  if (dot == std::string::npos || name.find_first_not_of('.') >= dot) return name;
  return name.substr(0, dot);
}

namespace {

// The card's thumbnail: a frame from the middle (3 s in when the duration
// is unknown, then the first frame), with the colour fix when the first run
// fails on a picture; "" when none could be made.
std::string local_thumbnail(const std::string& file_path, double duration, long long width,
                            const ThumbnailOptions& options, const ChildPictureDecode& picture,
                            Clock::time_point started) {
  std::error_code ec;
  std::string ffmpeg = options.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : options.ffmpeg;
  if (picture.refused || !fs::exists(fs::symlink_status(ffmpeg, ec))) return "";
  try {
    ThumbnailFile out;
    // A still picture read through an image pipe loses its one frame to any
    // seek, "-ss 0" included: it is taken without one.
    bool still = picture.picture && picture.picture->codec != "gif";
    // An empty seek leaves "-ss" out of the command altogether, which is not the same as seeking
    // to 0. A video of 120 s is taken at 60 s.
    std::optional<double> seek;
    if (!still) seek = duration > 0 ? duration * 0.5 : 3.0;
    auto cmd = thumbnail_command(ffmpeg, seek, file_path, out.path(), picture.options);
    auto limit = std::chrono::milliseconds(kLocalInfoProbeTimeoutS * 1000);
    process::SpawnOptions base;
    if (!app_folders().base_dir.empty()) base.cwd = app_folders().base_dir;
    // cmd is captured by reference, so the changes made to it below take effect at the next call.
    // A timeout throws and ends the attempts at once, since another run could wait as long again.
    auto run_thumb = [&] {
      process::RunResult run = process::run_capture(cmd, limit, std::nullopt, base);
      if (run.timed_out)
        throw std::runtime_error("ffmpeg took more than " + std::to_string(kLocalInfoProbeTimeoutS) + " s");
      return run;
    };
    process::RunResult run = run_thumb();
    // Also with a duration, when ffmpeg ended with 0: a seek past the end of
    // a video shorter than its sound writes nothing. A failed run keeps its
    // seek for the colour repair; a still picture has none to give up.
    if (seek && !thumb_written(run.exit_code, out.path()) && (duration <= 0 || run.exit_code == 0)) {
      // Index 2 is the value after "-ss": thumbnail_command puts the program first, then "-ss" and
      // the time. This holds only while seek is set, which the condition checks, and it breaks if
      // that order changes. A clip of 2 s with no known duration gets here, because the seek to 3
      // s finds no frame.
      cmd[2] = "0";
      run = run_thumb();
    }
    // The colour probe decodes the picture whole: never for a large one.
    if (run.exit_code != 0 && width != 0 && options.colour_fix && !picture.large) {
      std::string fix = options.colour_fix(file_path);
      // An empty fix means there is nothing to repair, and the failed run's result stands.
      // Otherwise the command runs again with its seek unchanged, so the repaired picture shows
      // the same moment.
      if (!fix.empty()) {
        prepend_video_filter(cmd, fix);
        run = run_thumb();
      }
    }
    if (thumb_written(run.exit_code, out.path())) return jpeg_data_uri(out.path());
    // Without a width no picture was found, as in a plain audio file. A missing thumbnail is then
    // expected and not logged.
    if (width != 0) {
      app_log().warning("local info: thumbnail code=" + std::to_string(run.exit_code) + " for " + file_path + ": " +
                        utf8_suffix(trim_unicode(utf8_with_replacement(run.err)), 300));
    }
  } catch (const std::exception& e) {
    app_log().warning("local info: thumbnail failed (" + seconds_since(started) + ") for " + file_path + ": " +
                      e.what());
  }
  return "";
}

// Reads the file's facts with ffprobe into `f`; a failure the page must see comes back
// as its answer, anything else leaves what was read.
std::optional<Json> probe_local_facts(const std::string& file_path, const FfprobeOptions& probe,
                                      const std::vector<std::string>& decoder_options, Clock::time_point started,
                                      Facts& f) {
  // A timeout of zero or less means the 60 second default. The message below names whichever limit
  // was used.
  std::chrono::milliseconds limit =
      probe.timeout.count() > 0 ? probe.timeout : std::chrono::milliseconds(kLocalInfoProbeTimeoutS * 1000);
  try {
    process::SpawnOptions base;
    if (!app_folders().base_dir.empty()) base.cwd = app_folders().base_dir;
    std::vector<std::string> argv{probe.program, "-v",           "error",        "-print_format",
                                  "json",        "-show_format", "-show_streams"};
    argv.insert(argv.end(), decoder_options.begin(), decoder_options.end());
    argv.push_back(media_input_arg(file_path));
    process::RunResult run = process::run_capture(argv, limit, std::nullopt, base);
    // Tags and file names may hold bytes that are not UTF-8. They are replaced before the output
    // is parsed and before the error text can enter the answer.
    run.out = utf8_with_replacement(run.out);
    run.err = utf8_with_replacement(run.err);
    if (run.timed_out) {
      app_log().warning("local info: ffprobe timed out (" + seconds_since(started) + ") for " + file_path);
      return failure("Reading this file took more than " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s",
                     true);
    }
    // Two cases share this log line. A nonzero exit code ends the call with the last line of
    // ffprobe's error text; an exit code of 0 with blank output falls through, and the card is
    // made with the defaults of `f`.
    if (run.exit_code != 0 || trim_unicode(run.out).empty()) {
      std::string err = trim_unicode(run.err);
      app_log().warning("local info: ffprobe code=" + std::to_string(run.exit_code) + " (" + seconds_since(started) +
                        ") for " + file_path + ": " + utf8_suffix(err, 300));
      if (run.exit_code != 0) {
        std::vector<std::string> lines = split_lines_unicode(err);
        return failure(lines.empty() ? "Unreadable media file" : lines.back());
      }
    } else {
      read_probe_document(parse_ffprobe_json(run.out), f);
    }
  } catch (const std::exception& e) {
    // What was read before the failure stays.
    app_log().warning("local info: ffprobe failed (" + seconds_since(started) + ") for " + file_path + ": " + e.what());
  }
  // nullopt tells the caller to go on with what `f` holds, which may be nothing.
  return std::nullopt;
}

}  // namespace

Json get_local_file_info(const std::string& file_path, const FfprobeOptions& probe,
                         const ThumbnailOptions& thumbnails) {
  Clock::time_point started = Clock::now();
  try {
    std::error_code ec;
    if (!fs::exists(file_path, ec)) {
      app_log().warning("local info: file not found: " + file_path);
      return failure("File not found");
    }
    Facts f;
    ChildPictureDecode picture = child_picture_decode(file_path, kThumbnailWidth);
    // Declared outside the condition so that the turn lasts until the function returns, through
    // both the probe and the thumbnail. It stays empty for other files, which wait for nobody.
    std::optional<LargePictureTurn> turn;
    if (picture.large && !turn.emplace(std::chrono::seconds(kLocalInfoProbeTimeoutS)).held()) {
      return failure("Reading this file took more than " + std::to_string(kLocalInfoProbeTimeoutS) + " s", true);
    }
    if (picture.refused) {
      // The header is put in the shape of ffprobe's output, so the labels come from the same code.
      // Unlike in probe_local_facts, a throw here reaches the outer catch and becomes a failure
      // map.
      read_probe_document(picture_header_document(file_path, *picture.picture), f);
    } else if (fs::exists(probe.program, ec)) {
      // Without the ffprobe program this step is skipped, and the card still comes back with "ok"
      // true, a title and empty facts.
      if (std::optional<Json> refused = probe_local_facts(file_path, probe, picture.options, started, f))
        return *refused;
    }
    // An empty text means no thumbnail could be made; that does not fail the card.
    std::string thumbnail = local_thumbnail(file_path, f.duration, f.width, thumbnails, picture, started);
    double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (elapsed > 5) app_log().info("local info: slow probe " + seconds_since(started) + " for " + file_path);

    Json out = Json::object();
    out["ok"] = true;
    out["title"] = local_file_title(file_path);
    out["thumbnail"] = thumbnail;
    out["thumbnails"] = thumbnail.empty() ? Json::array() : Json::array({thumbnail});
    out["is_playlist"] = false;
    out["platform"] = "file";
    out["count"] = 0;
    out["duration"] = f.duration;
    out["specs"] = f.specs;
    // A picture holds no subtitles; a large one is not opened again for them.
    out["subtitles"] = picture.large ? Json::array() : proposable_subtitle_tracks(file_path, probe);
    out["width"] = f.width;
    out["height"] = f.height;
    // An unknown rate is written as the integer 0, not as 0.0, so the JSON type differs from that
    // of a known rate.
    if (f.fps == 0) out["fps"] = 0;
    else out["fps"] = f.fps;
    out["vcodec"] = f.vcodec;
    out["acodec"] = f.acodec;
    out["sample_rate"] = f.sample_rate;
    out["pix_fmt"] = f.pix_fmt;
    out["alpha"] = f.alpha;
    out["channels"] = f.channels;
    if (picture.refused) out["notice"] = *picture.refused;
    return out;
  } catch (const std::exception& e) {
    // Catches what the inner steps let through, so the caller gets a map in place of an exception.
    app_log().error("local info: failed for " + file_path + "\n" + e.what());
    return failure(e.what());
  }
}

}  // namespace vesk

#include "app/info/details/media_details.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>

#include "app/core/folders.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/details/mpeg_audio_layer.h"
#include "app/info/details/mpeg_video_rate.h"
#include "app/info/details/page_paths.h"
#include "app/info/details/picture_budget.h"
#include "app/info/images/heif_document.h"
#include "app/info/images/picture_header_document.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/ffprobe_features.h"
#include "app/info/probing/libav_probe.h"
#include "app/info/probing/stream_payload.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;
using media_values::member;

namespace {

// A failure that the record names itself; anything else reads "Unable to
// read media information".
struct AnalysisFailure {
  std::string error;
};

Json failure(const std::string& error) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = error;
  return out;
}

constexpr const char* kDamagedFile = "File is corrupt or incomplete";

// A file of plain text (a note, a list of links, a page saved under a
// video's name) is not a damaged video: it never held any media.
bool holds_only_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  if (head.empty()) return false;
  for (unsigned char c : head) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  }
  // The head may end inside a character.
  for (size_t cut = 0; cut < 4 && cut < head.size(); ++cut) {
    if (is_valid_utf8(std::string_view(head).substr(0, head.size() - cut))) return true;
  }
  return false;
}

std::string lower_ext(const fs::path& path) { return to_lower_ascii(path.filename().extension().string()); }

std::chrono::milliseconds probe_limit(const FfprobeOptions& probe) {
  return probe.timeout.count() > 0 ? probe.timeout
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(kMediaDetailsProbeTimeout);
}

process::RunResult run_probe(const std::vector<std::string>& argv, const FfprobeOptions& probe) {
  process::SpawnOptions options;
  if (!app_folders().base_dir.empty()) options.cwd = app_folders().base_dir;
  return process::run_capture(argv, probe_limit(probe), std::nullopt, options);
}

// The linked libraries read the file in-process when the analysis uses the
// system's own prober; a caller naming another program gets that program.
bool reads_in_process(const FfprobeOptions& probe) { return probe.program == ffprobe_program(); }

// The one analysis run; in image mode without "-show_stream_groups" when
// this ffprobe refuses it (Debian 12's 5.1 does). `decoder_options` go
// before the input.
Json run_probe_document(const fs::path& path, bool image_mode, const FfprobeOptions& probe,
                        const std::vector<std::string>& decoder_options = {}) {
  bool groups = image_mode && ffprobe_accepts_stream_groups(probe.program);
  auto argv = [&](bool with_groups) {
    std::vector<std::string> args = media_details_probe_args(probe.program, path, image_mode, with_groups);
    args.insert(args.end() - 1, decoder_options.begin(), decoder_options.end());
    return args;
  };
  process::RunResult run = run_probe(argv(groups), probe);
  if (groups && run.exit_code != 0 && !run.timed_out &&
      note_ffprobe_stream_groups_refusal(probe.program, utf8_with_replacement(run.err))) {
    run = run_probe(argv(false), probe);
  }
  if (run.timed_out) throw AnalysisFailure{"Analysis timed out"};
  std::string out = utf8_with_replacement(run.out);
  if (run.exit_code != 0 || trim_unicode(out).empty()) {
    std::string err = to_lower_unicode(utf8_with_replacement(run.err));
    throw AnalysisFailure{err.find("invalid data") != std::string::npos ? kDamagedFile : "Unable to analyze file"};
  }
  try {
    return parse_ffprobe_json(out);
  } catch (const Json::exception&) {
    throw AnalysisFailure{"Invalid analysis output"};
  }
}

// A HEIC/AVIF picture may be a tile grid, which only a prober that shows
// stream groups describes; the libraries here never do. Such pictures go to
// the prober until it is known to refuse "-show_stream_groups".
bool may_be_tiled(const Json& document, bool image_mode, const FfprobeOptions& probe) {
  if (!image_mode || !ffprobe_accepts_stream_groups(probe.program)) return false;
  const Json* streams = member(document, "streams");
  if (!streams || !streams->is_array()) return false;
  for (const Json& s : *streams) {
    std::string codec = media_values::text_of(member(s, "codec_name"));
    if (codec == "hevc" || codec == "av1") return true;
  }
  return false;
}

// What the sections need beside the document.
struct DocumentExtras {
  std::optional<std::string> note;  // why the picture was not decoded
  std::optional<std::string> icc;   // the ICC profile of a HEIF picture
};

// A HEIC photo through libheif (Debian's media libraries read none): its
// picture decoded in the program when it fits the budget, to know its
// chroma and that it is whole. nullopt without the module.
std::optional<Json> heif_picture_document(const fs::path& path, PictureDecodePlace place, DocumentExtras& extras) {
  double budget = place == PictureDecodePlace::InProcess ? kInProcessPictureBytes : 0;
  std::optional<HeifFacts> facts = read_heif_facts(path, budget);
  if (!facts) return std::nullopt;
  if (facts->damaged) throw AnalysisFailure{kDamagedFile};
  if (!facts->error.empty()) throw AnalysisFailure{"Unable to analyze file"};
  if (!facts->icc.empty()) extras.icc = facts->icc;
  return heif_document(path, *facts, read_heif_primary(path));
}

// A picture whose header the program cannot read (JPEG 2000, OpenEXR,
// AVIF...) is decoded within the budget at the worst layout's 8 bytes a pixel.
constexpr double kWorstBytesPerPixel = 8;

// Whether the in-process reading decoded the picture's first frame (a
// picture over the pixel limit is not).
bool has_first_frame(const Json& document) {
  const Json* frames = member(document, "frames");
  return frames && frames->is_array() && !frames->empty();
}

// The analysis document, read in-process where possible and by the prober
// otherwise (a file the libraries cannot open, or a field only it writes).
// A picture is read in-process only when its decoder fits the program's
// budget; a larger one goes to the prober, one at a time, with the
// decoder's pixel limit set; one that fits no budget is described from its
// header alone, and `note` tells the user why.
Json probe_document(const fs::path& path, bool image_mode, const FfprobeOptions& probe, DocumentExtras& extras) {
  std::optional<PictureHeader> picture = read_picture_header(path);
  PictureDecodePlace place = picture ? picture_decode_place(*picture) : PictureDecodePlace::InProcess;
  if (place == PictureDecodePlace::Nowhere) extras.note = too_large_picture_text(*picture);
  if (picture && picture->codec == "hevc" && reads_in_process(probe)) {
    if (std::optional<Json> heif = heif_picture_document(path, place, extras)) return std::move(*heif);
  }
  if (place == PictureDecodePlace::Nowhere) return picture_header_document(path, *picture);
  auto pixel_limit = [&](double budget) -> std::int64_t {
    if (picture) return picture_pixel_limit(*picture, budget);
    return image_mode ? static_cast<std::int64_t>(budget / kWorstBytesPerPixel) : 0;
  };
  if (place == PictureDecodePlace::InProcess && reads_in_process(probe)) {
    LibavProbeResult read = libav_probe_document(media_input_arg(path), image_mode, probe_limit(probe),
                                                 pixel_limit(kInProcessPictureBytes));
    if (read.timed_out) throw AnalysisFailure{"Analysis timed out"};
    if (read.document && !may_be_tiled(*read.document, image_mode, probe) &&
        !(image_mode && !picture && !has_first_frame(*read.document)))
      return std::move(*read.document);
  }
  // A small picture needs no limit; a large one, or one whose header says
  // nothing, is decoded by the prober within the child budget, one at a time.
  if (place == PictureDecodePlace::InProcess && (picture || !image_mode))
    return run_probe_document(path, image_mode, probe);
  LargePictureTurn turn(probe_limit(probe));
  if (!turn.held()) throw AnalysisFailure{"Analysis timed out"};
  return run_probe_document(path, image_mode, probe, {"-max_pixels", std::to_string(pixel_limit(kChildPictureBytes))});
}

Json map_or_empty(const Json& data, const char* key, bool list) {
  const Json* value = member(data, key);
  if (!value || value->empty()) return list ? Json::array() : Json::object();
  if (list ? !value->is_array() : !value->is_object()) throw std::invalid_argument(std::string(key) + " has no shape");
  return *value;
}

std::string codec_type(const Json& stream) { return media_values::text_of(member(stream, "codec_type")); }

detail::StreamPlace count_streams(const Json& streams) {
  detail::StreamPlace place;
  std::int64_t audio_all = 0;
  for (const Json& s : streams) {
    std::string type = codec_type(s);
    if (type == "audio") ++audio_all;
    if (detail::is_attached_picture(s)) continue;
    if (type == "video") ++place.video_count;
    if (type == "audio") ++place.audio_count;
  }
  place.single_audio_file = audio_all == 1 && place.video_count == 0;
  return place;
}

constexpr std::chrono::seconds kFirstFrameLimit{10};

// Codecs whose streams may be interlaced while the container leaves their
// field order unknown (DV, and H.264 coded as fields or MBAFF pairs).
constexpr std::string_view kInterlacedCodecs[] = {"dvvideo", "h264",   "hevc",  "mpeg2video", "mpeg4",
                                                  "vc1",     "prores", "dnxhd", "mjpeg",      "ffv1"};

bool wants_scan(const Json& stream) {
  std::string order = media_values::text_of(member(stream, "field_order"));
  if (!order.empty() && order != "unknown") return false;
  std::string codec = media_values::text_of(member(stream, "codec_name"));
  return std::find(std::begin(kInterlacedCodecs), std::end(kInterlacedCodecs), codec) != std::end(kInterlacedCodecs);
}

// The side data (`hdr`) and the scan (`scan`) of one stream's first frame,
// read in-process where the libraries are, else by the prober.
detail::FirstFrame first_frame_facts(const fs::path& path, std::int64_t index, bool hdr, bool scan,
                                     const FfprobeOptions& probe) {
  std::optional<Json> frame;
  if (reads_in_process(probe)) frame = libav_first_frame(media_input_arg(path), index, kFirstFrameLimit);
  detail::FirstFrame f;
  if (hdr) {
    const Json* side = frame ? member(*frame, "side_data_list") : nullptr;
    f.side_data = frame ? (side && side->is_array() ? *side : Json::array())
                        : media_info_first_frame_side_data(path, index, {probe.program, {}});
  }
  if (scan) {
    f.field_order =
        media_info_frame_field_order(frame ? *frame : media_info_first_frame_scan(path, index, {probe.program, {}}));
  }
  return f;
}

// What the first decoded frame of the first real video stream says where
// the stream does not: its side data when the stream is HDR or Dolby Vision,
// its scan when the stream gives no field order (the one extra decode an
// analysis may make).
std::map<std::int64_t, detail::FirstFrame> first_frames(const fs::path& path, const Json& streams,
                                                        const FfprobeOptions& probe) {
  std::map<std::int64_t, detail::FirstFrame> facts;
  for (const Json& s : streams) {
    if (codec_type(s) != "video" || detail::is_attached_picture(s)) continue;
    auto index = media_values::whole_number_of(member(s, "index"));
    bool hdr = media_info_wants_first_frame(s), scan = wants_scan(s);
    if (index && (hdr || scan)) facts[*index] = first_frame_facts(path, *index, hdr, scan, probe);
    break;
  }
  return facts;
}

// The payload of the one audio stream of a sound file whose stream states
// no bit rate of its own (FLAC, Opus...): its real rate is that over its
// duration, while the file's overall rate also counts tags, pictures and
// padding.
std::optional<std::int64_t> audio_payload(const fs::path& path, const Json& stream, const detail::StreamPlace& place,
                                          const FfprobeOptions& probe) {
  std::string codec = media_values::text_of(member(stream, "codec_name"));
  if (!place.single_audio_file || media_info_stream_bitrate(stream)) return std::nullopt;
  auto index = media_values::whole_number_of(member(stream, "index"));
  if (!index) return std::nullopt;
  return audio_stream_payload_bytes(path, *index, codec, probe);
}

// The image section of a picture: its first video stream's.
Json image_section(const detail::MediaDetailsInput& in, const Json& streams) {
  for (const Json& s : streams)
    if (codec_type(s) == "video") return detail::media_details_image(in, s);
  return nullptr;
}

struct StreamSections {
  Json video = Json::array();
  Json audio = Json::array();
  Json subtitles = Json::array();
};

// The video, audio and subtitle sections of a media file, in stream order.
StreamSections stream_sections(const detail::MediaDetailsInput& in, const Json& streams, const fs::path& path,
                               const FfprobeOptions& probe) {
  StreamSections out;
  auto frames = first_frames(path, streams, probe);
  detail::StreamPlace counts = count_streams(streams);
  for (const Json& s : streams) {
    std::string type = codec_type(s);
    detail::StreamPlace place = counts;
    if (type == "video") {
      place.index_in_type = static_cast<std::int64_t>(out.video.size());
      auto index = media_values::whole_number_of(member(s, "index"));
      auto it = index ? frames.find(*index) : frames.end();
      out.video.push_back(
          detail::media_details_video(in, s, place, it == frames.end() ? detail::FirstFrame{} : it->second));
    } else if (type == "audio") {
      place.index_in_type = static_cast<std::int64_t>(out.audio.size());
      out.audio.push_back(detail::media_details_audio(in, s, place, audio_payload(path, s, place, probe)));
    } else if (type == "subtitle") {
      place.index_in_type = static_cast<std::int64_t>(out.subtitles.size());
      out.subtitles.push_back(detail::media_details_subtitle(in, s, place));
    }
  }
  return out;
}

Json analyse(const fs::path& path, const FfprobeOptions& probe) {
  std::string ext = lower_ext(path);
  bool image_mode = media_info_classify_ext(ext) == std::optional<std::string>("image");
  DocumentExtras extras;
  Json data = probe_document(path, image_mode, probe, extras);
  if (!data.is_object()) throw AnalysisFailure{"Invalid analysis output"};
  std::error_code size_error;
  auto file_bytes = fs::file_size(path, size_error);
  if (!size_error) mend_mpeg_video_variable_rate(data, path, static_cast<std::int64_t>(file_bytes), probe);
  mend_mpeg_audio_layer(data, path, probe);
  Json format = map_or_empty(data, "format", false);
  Json streams = map_or_empty(data, "streams", true);
  auto chapters = media_info_chapters(data);

  detail::MediaDetailsInput in;
  in.path = path;
  in.ext = ext;
  in.image_mode = image_mode;
  in.data = &data;
  in.format = &format;
  in.streams = &streams;
  in.chapter_count = chapters.size();
  in.note = extras.note;
  in.icc = extras.icc;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  in.file_size = ec ? 0 : static_cast<std::int64_t>(size);
  if (!image_mode) {
    const Json* duration = member(format, "duration");
    in.duration =
        duration && !media_values::text_of(duration).empty() ? media_values::number_of(duration) : std::nullopt;
    in.bitrate = media_values::whole_number_of(member(format, "bit_rate"));
  }

  Json general = detail::media_details_general(in);
  Json image = image_mode ? image_section(in, streams) : Json(nullptr);
  StreamSections sections = image_mode ? StreamSections{} : stream_sections(in, streams, path, probe);
  Json& video = sections.video;
  Json& audio = sections.audio;
  Json& subtitles = sections.subtitles;
  Json out = Json::object();
  out["ok"] = true;
  out["general"] = std::move(general);
  out["video"] = std::move(video);
  out["audio"] = std::move(audio);
  out["subtitles"] = std::move(subtitles);
  out["image"] = std::move(image);
  out["chapters"] = chapters;
  return out;
}

}  // namespace

std::vector<std::string> media_details_probe_args(const std::string& program, const fs::path& path, bool image_mode,
                                                  bool stream_groups) {
  std::vector<std::string> argv{program, "-v",           "error",         "-print_format",
                                "json",  "-show_format", "-show_streams", "-show_chapters"};
  if (image_mode) {
    argv.insert(argv.end(), {"-show_frames", "-read_intervals", "%+#1"});
    if (stream_groups) argv.emplace_back(kFfprobeStreamGroupsOption);
  }
  argv.push_back(media_input_arg(path));
  return argv;
}

Json get_media_details(const Json& file_path, const FfprobeOptions& probe) {
  try {
    if (!file_path.is_string()) throw std::invalid_argument("file_path must be a text");
    fs::path path = path_as_given(file_path.get<std::string>());
    std::error_code ec;
    if (file_path.get_ref<const std::string&>().empty() || !fs::is_regular_file(path, ec)) {
      return failure("File not found");
    }
    if (!fs::exists(fs::symlink_status(probe.program, ec))) return failure("ffprobe not available");
    try {
      return analyse(path, probe);
    } catch (const AnalysisFailure& f) {
      if (f.error == kDamagedFile && holds_only_text(path)) return failure("This is not a media file");
      throw;
    }
  } catch (const AnalysisFailure& f) {
    return failure(f.error);
  } catch (const std::exception& e) {
    std::cerr << "[get_media_details] " << e.what() << '\n';
    return failure("Unable to read media information");
  }
}

}  // namespace vesk

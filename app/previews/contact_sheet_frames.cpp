/*
 * Builds the data for the page's preview of a contact sheet and holds the steps the drawn sheet
 * uses as well. contact_sheet_frames checks the request and tools, contact_sheet_source turns the
 * media analysis into the video, audio, subtitle and duration facts, and preview_answer makes the
 * thumbnails and packs everything into one JSON answer. The thumbnail time, filter and command
 * line come from small functions, so preview and drawn sheet show the same moments for the same
 * grid. A ticket taken at the start of the request goes along to the thumbnail runs, which can
 * report a cancel.
 */
#include "app/previews/contact_sheet_frames.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "app/core/folders.h"
#include "app/core/json_values.h"
#include "app/core/number_text.h"
#include "app/core/private_temp.h"
#include "app/core/threads.h"
#include "app/info/details/media_details.h"
#include "app/info/local/thumbnails.h"
#include "app/previews/contact_sheet_rows.h"
#include "app/previews/contact_sheet_values.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

Json failure(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

// Accepts JSON integers only: 5 passes, while 5.0, "5" and 0 give nothing.
std::optional<int> grid_side(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  auto v = value.get<long long>();
  if (v < 1 || v > kContactSheetMaxGridSide) return std::nullopt;
  return static_cast<int>(v);
}

// Expects a source whose failure is null. The thumbnails must be read into data URIs before
// `folder` goes out of scope, so the frames are built here and the answer refers to no file on
// disk.
Json preview_answer(const Json& params, const ContactSheetSource& source, ContactSheetRuns& runs,
                    ContactSheetRuns::Ticket ticket, const ContactSheetTools& tools, const std::string& path) {
  const Json& general = source.details.at("general");
  std::optional<std::string> subs_line = sheet_subtitles_line(source.subtitles);

  auto cols = grid_side(json_member(params, "cols"));
  auto rows = grid_side(json_member(params, "rows"));
  // One usable side is not enough: with cols 4 and an invalid or missing rows, both are ignored
  // and the automatic grid is used.
  ContactSheetLayout layout =
      cols && rows ? contact_sheet_layout(source.video, *cols, *rows) : contact_sheet_layout(source.video);
  int n = layout.cols * layout.rows;
  bool show_hours = source.duration >= 3600;
  std::string filter = contact_sheet_thumb_filter(layout, contact_sheet_tonemap_prefix(source.video));
  std::string ffmpeg = tools.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.ffmpeg;
  std::string input = media_input_arg(path);

  PrivateTempDir folder("vesk_cspreview_");
  ThumbnailRunsSpec spec;
  spec.count = n;
  spec.output_of = [&](int i) { return folder.path() / ("f_" + std::to_string(i) + ".jpg"); };
  spec.argv_of = [&](int i) {
    return contact_sheet_thumb_argv(ffmpeg, input, source.duration, n, i, filter, 5, spec.output_of(i));
  };
  spec.run_timeout = tools.run_timeout;
  spec.work_dir = tools.work_dir.empty() ? app_folders().base_dir : tools.work_dir;
  ThumbnailRunsOutcome outcome = run_thumbnails(spec, runs, ticket);
  // A cancel has its own answer so that the page can tell it from an error. A failed run names its
  // frame counting from 1, while a timeout is thrown, which puts the frame number in the log and
  // the general message in the answer.
  switch (outcome.kind) {
    case ThumbnailRunsOutcome::Kind::Cancelled: return Json{{"ok", false}, {"cancelled", true}, {"error", "Cancelled"}};
    case ThumbnailRunsOutcome::Kind::Failed:
      return failure("Failed to extract frame " + std::to_string(outcome.index + 1) + "/" + std::to_string(n));
    case ThumbnailRunsOutcome::Kind::TimedOut:
      throw std::runtime_error("thumbnail " + std::to_string(outcome.index + 1) + " ran past its time limit");
    case ThumbnailRunsOutcome::Kind::Done: break;
  }
  Json frames = Json::array();
  for (int i = 0; i < n; ++i) {
    // The label uses the same time function as the seek in the ffmpeg command, so it names the
    // moment that was asked for.
    frames.push_back(Json{{"t", sheet_timestamp_text(contact_sheet_thumb_time(source.duration, n, i), show_hours)},
                          {"url", jpeg_data_uri(spec.output_of(i))}});
  }
  // The type test also guards the lookup: operator[] on a const Json needs the key to exist.
  std::string name = json_member(general, "fileName").is_string() ? general["fileName"].get<std::string>() : "";
  if (name.empty()) name = fs::path(path).filename().string();
  // The specs are the header's lines and cover just the first audio track; the groups below are
  // made from the whole audio and subtitle lists. Null marks a line that has nothing to show.
  Json specs{{"general", sheet_general_line(general)},
             {"video", sheet_video_line(source.video)},
             {"audio", source.audio.is_null() ? Json(nullptr) : Json(sheet_audio_line(source.audio))},
             {"subtitles", subs_line && !subs_line->empty() ? Json(*subs_line) : Json(nullptr)}};
  const Json& audio_list = json_member(source.details, "audio");
  Json groups{{"audio", audio_list.is_null() ? Json(nullptr) : sheet_audio_groups(audio_list)},
              {"subtitles", sheet_subtitle_groups(source.subtitles)}};
  return Json{{"ok", true},
              {"name", name},
              {"generated", contact_sheet_generated_text()},
              {"specs", std::move(specs)},
              {"groups", std::move(groups)},
              {"frames", std::move(frames)},
              {"thumbWidth", layout.thumb_width},
              {"thumbHeight", layout.thumb_height},
              {"sheetWidth", kContactSheetW},
              {"sheetHeight", kContactSheetHeaderH + layout.rows * layout.thumb_height},
              {"cols", layout.cols},
              {"rows", layout.rows},
              {"headerHeight", kContactSheetHeaderH}};
}

}  // namespace

std::string contact_sheet_tonemap_prefix(const Json& video) {
  const Json& hdr = json_member(video, "hdr");
  std::string transfer;
  if (hdr == "HDR10") transfer = "smpte2084";
  if (hdr == "HLG") transfer = "arib-std-b67";
  if (transfer.empty()) return "";
  const Json& p = json_member(video, "colorPrimaries");
  const Json& m = json_member(video, "colorSpace");
  std::string primaries = sheet_value_empty(p) ? "bt2020" : json_as_text(p);
  std::string matrix = sheet_value_empty(m) ? "bt2020nc" : json_as_text(m);
  return "setparams=color_primaries=" + primaries + ":color_trc=" + transfer + ":colorspace=" + matrix +
         ",zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
         "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,";
}

// Non-square pixels are stretched first, to an even width: 720x576 with a pixel ratio of 16:15
// becomes 768x576. Scaling then covers the box and the crop cuts the overhang, so 768x576 in a
// 320x180 box is scaled to 320x240 and loses 30 rows at top and bottom. Tone mapping comes last
// and so handles only thumbnail-sized pictures.
std::string contact_sheet_thumb_filter(const ContactSheetLayout& layout, const std::string& tonemap) {
  std::string w = std::to_string(layout.thumb_width);
  std::string h = std::to_string(layout.thumb_height);
  std::string text = "scale='trunc(iw*sar/2)*2':ih,setsar=1,scale=" + w + ":" + h +
                     ":force_original_aspect_ratio=increase,crop=" + w + ":" + h + "," + tonemap;
  while (!text.empty() && text.back() == ',') text.pop_back();
  return text;
}

// For 100 seconds and 20 thumbnails the first is at 2.5 and the last at 97.5, which keeps clear of
// the very start and end. `count` must not be 0.
double contact_sheet_thumb_time(double duration, int count, int index) { return duration / count * (index + 0.5); }

std::vector<std::string> contact_sheet_thumb_argv(const std::string& ffmpeg, const std::string& input, double duration,
                                                  int count, int index, const std::string& filter, int quality,
                                                  const fs::path& output) {
  // "-ss" stands before "-i", so ffmpeg seeks in the input instead of decoding everything up to
  // that time.
  return {ffmpeg,         "-y",   "-ss",       fixed_decimal(contact_sheet_thumb_time(duration, count, index), 3),
          "-i",           input,  "-frames:v", "1",
          "-vf",          filter, "-q:v",      std::to_string(quality),
          output.string()};
}

// Callers must test `failure` before using the other fields, which may be only partly filled when
// it is set. Problems with the file are reported there; a duration of an unexpected type throws,
// and both callers catch it.
ContactSheetSource contact_sheet_source(const std::string& path, const FfprobeOptions& probe) {
  ContactSheetSource source;
  source.details = get_media_details(Json(path), probe);
  if (json_member(source.details, "ok") != true) {
    std::string error = json_as_text(json_member(source.details, "error"));
    source.failure = failure(error.empty() ? "Unable to analyze file" : error);
    return source;
  }
  const Json& videos = json_member(source.details, "video");
  if (videos.is_array()) {
    for (const Json& v : videos) {
      // Cover art is also listed as a video stream, so a file with nothing but cover art leaves
      // `video` null and ends in the failure below.
      if (!json_truthy(json_member(v, "attachedPic"))) {
        source.video = v;
        break;
      }
    }
  }
  if (source.video.is_null()) {
    source.failure = failure("No video stream found");
    return source;
  }
  const Json& audio = json_member(source.details, "audio");
  if (audio.is_array() && !audio.empty()) source.audio = audio.front();
  const Json& subs = json_member(source.details, "subtitles");
  // Anything but an array leaves the empty list in place, so `subtitles` is an array for all later
  // users.
  if (subs.is_array()) source.subtitles = subs;
  const Json& general = source.details.at("general");
  const Json& duration = json_member(general, "duration");
  if (sheet_value_empty(duration)) {
    source.failure = failure("Unknown or zero duration");
    return source;
  }
  if (!duration.is_number()) throw std::runtime_error("the duration is not a number");
  source.duration = duration.get<double>();
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(source.duration > 0)) {
    source.failure = failure("Unknown or zero duration");
  } else if (source.duration < kContactSheetMinDuration) {
    source.failure = failure("Video too short for a contact sheet");
  }
  return source;
}

std::string contact_sheet_generated_text() {
  time_t now = time(nullptr);
  struct tm local {};
  // localtime_r fills the local struct and not a shared one, so requests on different threads
  // cannot overwrite each other's time.
  localtime_r(&now, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "Generated %d %b %Y, %H:%M", &local);
  return buf;
}

Json contact_sheet_frames(const Json& params, ContactSheetRuns& runs, const ContactSheetTools& tools) {
  // Taken before the checks and the analysis, so it marks the start of the request and not that of
  // the first thumbnail.
  ContactSheetRuns::Ticket ticket = runs.ticket();
  try {
    const Json& file_path = json_member(params, "filePath");
    std::string path = file_path.is_string() ? file_path.get<std::string>() : "";
    if (path.empty()) return failure("Missing file path");
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return failure("File not found");
    std::string ffmpeg = tools.ffmpeg.empty() ? resolved_binary_path("ffmpeg") : tools.ffmpeg;
    if (!process::which(ffmpeg) || !process::which(tools.probe.program)) return failure("ffmpeg not available");
    ContactSheetSource source = contact_sheet_source(path, tools.probe);
    if (!source.failure.is_null()) return source.failure;
    // The path found here is stored in a copy, so preview_answer uses the very program that was
    // just checked.
    ContactSheetTools resolved = tools;
    resolved.ffmpeg = ffmpeg;
    return preview_answer(params, source, runs, ticket, resolved, path);
  } catch (...) {
    std::cerr << "contact_sheet_frames: " << current_exception_message() << "\n";
    return failure("Unable to build contact sheet preview");
  }
}

}  // namespace vesk

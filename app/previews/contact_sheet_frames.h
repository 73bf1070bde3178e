#pragma once
// The page's contact-sheet preview: the thumbnails of a video as inline JPEG
// data URIs with their times, the header's fact rows, the track groups and
// the grid's geometry, in one answer. The page draws the sheet itself from
// it and may cancel while the thumbnails are made.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/info/probing/stream_probe.h"
#include "app/previews/contact_sheet_layout.h"
#include "app/previews/contact_sheet_pool.h"

namespace vesk {

struct ContactSheetTools {
  std::string ffmpeg;  // empty: the start-up ffmpeg
  FfprobeOptions probe;
  std::chrono::milliseconds run_timeout{std::chrono::seconds(20)};
  std::filesystem::path work_dir;  // empty: the program's resource folder
};

// The ffmpeg filter text that tone-maps an HDR10 or HLG source to BT.709,
// ending with ",", or "" for any other source.
std::string contact_sheet_tonemap_prefix(const Json& video);

// Square pixels, scaled to cover the thumbnail, centre-cropped, then the
// tone-map prefix (no trailing comma).
std::string contact_sheet_thumb_filter(const ContactSheetLayout& layout, const std::string& tonemap);

// Thumbnail i of n is taken at the middle of the i-th of n equal slices.
double contact_sheet_thumb_time(double duration, int count, int index);

// The ffmpeg run that writes thumbnail i of n of `input` through `filter`
// into `output` at JPEG quality `quality` (2 best .. 31).
std::vector<std::string> contact_sheet_thumb_argv(const std::string& ffmpeg, const std::string& input, double duration,
                                                  int count, int index, const std::string& filter, int quality,
                                                  const std::filesystem::path& output);

// The analysis facts a sheet is built from, or the failure answer.
struct ContactSheetSource {
  Json failure;  // null when the source is usable
  Json details;
  Json video;  // the first stream that is not cover art
  Json audio;  // the first audio track, or null
  Json subtitles = Json::array();
  double duration = 0;
};

// Steps shared by the preview and the drawn sheet: the analysis, the video
// stream, the duration checks.
ContactSheetSource contact_sheet_source(const std::string& path, const FfprobeOptions& probe);

// "Generated 05 Mar 2026, 14:07" in local time.
std::string contact_sheet_generated_text();

// params {filePath, cols?, rows?}: {ok, name, generated, specs, groups,
// frames [{t, url}], thumbWidth, thumbHeight, sheetWidth, sheetHeight, cols,
// rows, headerHeight}, the cancelled answer {ok false, cancelled true,
// error "Cancelled"}, or {ok false, error}. `cols` and `rows` (both, each
// 1..10) replace the automatic grid. Never throws.
Json contact_sheet_frames(const Json& params, ContactSheetRuns& runs, const ContactSheetTools& tools = {});

}  // namespace vesk

/*
 * Sorts local files into kinds by their content: a large picture is settled by its header, and the
 * rest by one short ffprobe run whose streams are classified. The list call checks the request and
 * hands each usable path to the single-file call. That call starts from "unsupported" and prints a
 * failure instead of passing it on, so one bad file does not cost the others their answer.
 */
#include "app/info/local/input_kinds.h"

#include <array>
#include <iostream>

#include "app/core/folders.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/details/picture_budget.h"
#include "app/info/images/image_gif.h"
#include "app/info/images/image_webp.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/labels/media_labels_values.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Endings for which a "video" answer is turned into "image"; they are compared with the
// lower-cased path.
constexpr std::array<std::string_view, 3> kHeifExts{".heic", ".heif", ".hif"};
constexpr std::chrono::seconds kInputKindTimeout{10};

// "animation" for a GIF of several frames, "image" for any other picture.
std::string large_picture_kind(const std::string& path, const PictureHeader& picture) {
  if (picture.codec == "gif") {
    std::optional<GifInfo> gif = media_info_gif_info(path);
    if (gif && gif->frames > 1) return "animation";
  }
  // A WebP can be a still or an animation under the same codec name, so its own frame count
  // decides, as for GIF. When the count cannot be read, the picture stays an "image".
  if (picture.codec == "webp") {
    std::optional<WebpInfo> webp = media_info_webp_info(path);
    if (webp && webp->frames > 1) return "animation";
  }
  return "image";
}

}  // namespace

std::string probe_input_kind(const std::string& path, const FfprobeOptions& probe) {
  std::string kind = "unsupported";
  try {
    std::error_code ec;
    // The program is checked as a path on the file system: a bare name would be looked for in the
    // current folder, not in PATH.
    if (!fs::is_regular_file(path, ec) || !fs::exists(fs::symlink_status(probe.program, ec))) return kind;
    process::SpawnOptions options;
    if (!app_folders().base_dir.empty()) options.cwd = app_folders().base_dir;
    // A timeout of zero or less stands for "not set" and gives the 10 second default.
    auto timeout = probe.timeout.count() > 0 ? probe.timeout
                                             : std::chrono::duration_cast<std::chrono::milliseconds>(kInputKindTimeout);
    // A large picture is told by its header: counting its frames would decode it.
    ChildPictureDecode picture = child_picture_decode(path);
    if (picture.large) return large_picture_kind(path, *picture.picture);
    auto run = process::run_capture(
        {probe.program, "-v", "quiet", "-print_format", "json", "-count_frames", "-read_intervals", "%+#3",
         "-show_entries", "stream=codec_type,codec_name,nb_read_frames:stream_disposition=attached_pic",
         media_input_arg(path)},
        timeout, std::nullopt, options);
    if (run.timed_out) throw std::runtime_error("ffprobe took longer than 10 seconds");
    std::string out = utf8_with_replacement(run.out);
    // A failed run or blank output is no error here: the kind simply stays "unsupported".
    if (run.exit_code == 0 && !trim_unicode(out).empty()) {
      Json data = parse_ffprobe_json(out);
      if (!data.is_object()) throw std::runtime_error("ffprobe's output is not a map");
      const Json* streams = media_values::member(data, "streams");
      kind = classify_probed_streams(streams ? *streams : Json(nullptr));
    }
    std::string lower = to_lower_unicode(path);
    if (kind == "video") {
      for (std::string_view ext : kHeifExts)
        if (lower.ends_with(ext)) kind = "image";
    }
  } catch (const std::exception& e) {
    std::cout << "[probe_input_kinds] " << path << ": " << e.what() << std::endl;
  }
  return kind;
}

Json probe_input_kinds(const Json& paths, const FfprobeOptions& probe) {
  Json out = Json::object();
  if (!paths.is_array()) {
    out["ok"] = false;
    out["error"] = "paths must be a list";
    out["kinds"] = Json::object();
    return out;
  }
  Json kinds = Json::object();
  std::size_t seen = 0;
  for (const Json& p : paths) {
    // Elements are counted before they are checked, so blank or non-text ones use up places too:
    // 200 blanks followed by a path give an empty map.
    if (seen++ >= kInputKindsMaxPaths) break;
    if (!p.is_string() || trim_unicode(p.get<std::string>()).empty()) continue;
    const std::string& path = p.get_ref<const std::string&>();
    std::string kind = probe_input_kind(path, probe);
    kinds[path] = kind;  // a repeated path keeps its first place
  }
  out["ok"] = true;
  out["kinds"] = std::move(kinds);
  return out;
}

}  // namespace vesk

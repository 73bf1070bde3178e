/*
 * Describes a finished output file as JSON: short specs, container, duration, size and a full
 * detail map. A folder is first narrowed to one file, by a name like the input's or else by a very
 * recent change. The chosen file is then probed here for its container facts and analysed by
 * get_media_details for its streams, and history_detail_from_media joins the two. Problems on the
 * way are thrown, and get_output_specs turns them into a result with "ok" false and a message.
 */
#include "app/info/details/output_specs.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>

#include "app/core/folders.h"
#include "app/core/number_text.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/details/history_detail.h"
#include "app/info/details/media_details.h"
#include "app/info/details/page_paths.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/file_status.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;
using media_values::member;

namespace {

// Carries a message meant for the result as it is. It does not derive from std::exception, so
// get_output_specs needs a separate catch for it.
struct SpecsFailure {
  std::string error;
};

// Keeps the "ok" and "specs" keys of a successful answer, so a reader finds an empty list instead
// of a missing key.
Json failure(const std::string& error) {
  Json out = Json::object();
  out["ok"] = false;
  out["specs"] = Json::array();
  out["error"] = error;
  return out;
}

// The common output types come first, then the still-image types in sorted order. ".gif" is
// already in the first group and is skipped in the second; otherwise each GIF would be listed
// twice.
std::vector<std::string> scan_extensions() {
  std::vector<std::string> exts{".mp4", ".mkv", ".webm", ".mov", ".avi", ".mp3", ".m4a", ".wav", ".gif"};
  std::vector<std::string> stills;
  for (std::string_view e : kMediaInfoImageExts)
    if (e != ".gif") stills.emplace_back(e);
  std::sort(stills.begin(), stills.end());
  exts.insert(exts.end(), stills.begin(), stills.end());
  return exts;
}

// Folder entries by extension (exact case), in extension order.
std::vector<fs::path> scanned_entries(const fs::path& folder) {
  // The folder is read once and the list is then walked once per extension. The resulting order
  // settles ties in find_output_in_folder, which keeps the earlier of two files with equal times.
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) entries.push_back(e.path());
  std::vector<fs::path> out;
  for (const std::string& ext : scan_extensions())
    for (const fs::path& p : entries)
      if (p.filename().string().ends_with(ext)) out.push_back(p);
  return out;
}

// Throws when the status cannot be read, which ends the search with that error.
double mtime_of(const fs::path& p) {
  auto status = file_status(p);
  if (!status) throw fs::filesystem_error("cannot read the status", p, std::make_error_code(std::errc::io_error));
  return status->modified_at;
}

// Lowers the case and drops everything but a-z, digits and white space, so "My_Clip (1)" becomes
// "myclip 1" and names that differ only in punctuation can match.
std::string simple_name(const std::string& text) {
  static const Regex kNotSimple("[^a-z0-9\\s]");
  return trim_unicode(kNotSimple.replace(to_lower_unicode(text), ""));
}

// The pattern allows no further dot after the one it matches, so "take.v2.mp4" becomes "take.v2";
// a name without a dot is unchanged.
std::string without_last_ext(const std::string& name) {
  static const Regex kLastExt("\\.[^.]+$");
  return kLastExt.replace(name, "", 1);
}

std::string container_of(const std::string& real_ext, bool still, const std::string& format_name) {
  static const std::vector<std::string> kKnown{"mp4", "mov", "m4a", "webm", "mkv", "gif", "mp3", "wav", "flac"};
  // The extension comes before the prober's format name, which can be a list shared by several
  // containers, such as one holding both "mov" and "mp4".
  if (still || std::find(kKnown.begin(), kKnown.end(), real_ext) != kKnown.end()) return real_ext;
  auto kind = media_info_classify_ext("." + real_ext);
  if (kind == std::optional<std::string>("video") || kind == std::optional<std::string>("audio")) return real_ext;
  if (format_name.find("gif") != std::string::npos) return "gif";
  // "mp4" is tested before "mov", so a format name listing both gives "mp4".
  if (format_name.find("mp4") != std::string::npos) return "mp4";
  if (format_name.find("webm") != std::string::npos || format_name.find("matroska") != std::string::npos) return "webm";
  if (format_name.find("mov") != std::string::npos) return "mov";
  // Falls back on the first name of the comma-separated list, or the whole text when it has no
  // comma.
  return format_name.substr(0, format_name.find(','));
}

std::optional<std::string> local_time_text(const fs::path& p) {
  auto status = file_status(p);
  if (!status) return std::nullopt;
  // Rounds down to a whole second, since the status gives the time as a fraction.
  std::time_t t = static_cast<std::time_t>(std::floor(status->modified_at));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%d %b %Y, %H:%M", &tm);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

// printf's "%g".
std::string general_number(double value) {
  char buf[64];
  // Six significant digits without trailing zeros: 25.0 gives "25" and 29.97 gives "29.97".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// Null, false, zero, empty text and empty containers all count as not set, so a key looked up with
// a null default can be tested in one step.
bool is_set(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

// Builds the short list in display order: video codec, picture size or resolution badge, frame
// rate, sound, file size. The detail map must hold both "video" and "audio", as they are read
// without a check.
Json specs_of(const Json& detail, std::int64_t size) {
  Json specs = Json::array();
  const Json& v = detail["video"];
  if (is_set(v)) {
    if (is_set(v.value("codec", Json()))) specs.push_back(v["codec"]);
    // Stills and animations show their exact size in pixels; other video shows its resolution
    // badge.
    if (is_set(v.value("isImage", Json())) || is_set(v.value("isAnimation", Json()))) {
      if (is_set(v.value("width", Json())) && is_set(v.value("height", Json()))) {
        specs.push_back(std::to_string(v["width"].get<std::int64_t>()) + "×" +
                        std::to_string(v["height"].get<std::int64_t>()));
      }
    } else if (is_set(v.value("resolutionBadge", Json()))) {
      specs.push_back(v["resolutionBadge"]);
    }
    if (is_set(v.value("fps", Json()))) specs.push_back(general_number(v["fps"].get<double>()) + "fps");
  }
  const Json& a = detail["audio"];
  if (is_set(a)) {
    if (is_set(a.value("bitrate", Json()))) {
      // Whole-number division drops the remainder: 128000 gives "128kb/s" and 191999 gives
      // "191kb/s".
      specs.push_back(std::to_string(a["bitrate"].get<std::int64_t>() / 1000) + "kb/s");
    } else if (is_set(a.value("label", Json()))) {
      specs.push_back(a["label"]);
    } else {
      specs.push_back(a.value("codec", Json()));
    }
  }
  specs.push_back(output_size_text(size));
  return specs;
}

Json describe(const fs::path& path, const FfprobeOptions& probe) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw SpecsFailure{"File not found"};
  // symlink_status does not follow links, so a link at the program's path counts as present
  // whatever it points to.
  if (!fs::exists(fs::symlink_status(probe.program, ec))) throw SpecsFailure{"ffprobe not found"};
  auto size = static_cast<std::int64_t>(fs::file_size(path));
  process::SpawnOptions options;
  if (!app_folders().base_dir.empty()) options.cwd = app_folders().base_dir;
  // A timeout of zero or less is replaced by ten seconds.
  auto timeout = probe.timeout.count() > 0 ? probe.timeout : std::chrono::milliseconds(10000);
  auto run = process::run_capture(
      {probe.program, "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", media_input_arg(path)},
      timeout, std::nullopt, options);
  if (run.timed_out) throw std::runtime_error("ffprobe took longer than 10 seconds");
  if (run.exit_code != 0) throw SpecsFailure{"ffprobe failed"};
  // Invalid UTF-8 in the prober's output is replaced before parsing, since tags can carry
  // arbitrary bytes.
  Json data = parse_ffprobe_json(utf8_with_replacement(run.out));
  Json format = data.is_object() && member(data, "format") ? data["format"] : Json::object();
  std::string format_name = media_values::text_of(member(format, "format_name"));
  double duration = 0;
  if (const Json* d = member(format, "duration")) {
    auto number = media_values::number_of(d);
    // A missing duration stays 0, but one that is present and not a number fails the request.
    if (!number) throw std::runtime_error("the format duration is not a number");
    duration = *number;
  }
  std::string name = path.filename().string();
  std::string real_ext = to_lower_ascii(path.filename().extension().string());
  if (!real_ext.empty()) real_ext.erase(0, 1);
  bool still = real_ext != "gif" && std::find(kMediaInfoImageExts.begin(), kMediaInfoImageExts.end(), "." + real_ext) !=
                                        kMediaInfoImageExts.end();
  // A still gets a duration of 0 whatever the prober says, and its overall bit rate is not read
  // below.
  if (still) duration = 0;
  HistoryFileFacts facts;
  facts.container = container_of(real_ext, still, format_name);
  facts.file_size = size;
  facts.duration = duration;
  if (!still && is_set(format.value("bit_rate", Json())))
    facts.overall_bitrate = media_values::whole_number_of(member(format, "bit_rate"));
  facts.complete_name = path.string();
  if (const Json* tags = member(format, "tags"); tags && tags->is_object()) {
    // Keys are lowered, so two tags differing only in case share one entry and the later value
    // wins.
    for (const auto& [k, v] : tags->items()) facts.fmt_tags[to_lower_unicode(k)] = v;
  }
  facts.last_modified = local_time_text(path);
  Json md = get_media_details(path.string(), probe);
  // A failed analysis does not fail the request: an empty record stands in, and the container,
  // size and name are still reported.
  if (md.value("ok", false) != true) md = empty_media_details();
  Json detail = history_detail_from_media(md, facts);

  Json out = Json::object();
  out["ok"] = true;
  out["specs"] = specs_of(detail, size);
  out["container"] = facts.container;
  out["duration"] = duration;
  out["size"] = size;
  out["filename"] = path.filename().stem().string();
  out["resolvedPath"] = path.string();
  out["detail"] = std::move(detail);
  return out;
}

}  // namespace

// A match by name wins over a recent change. When no name is given or none matches, only files
// changed within the last 30 seconds are considered, and nullopt means neither way found one.
std::optional<fs::path> find_output_in_folder(const fs::path& folder, const std::optional<std::string>& input_name) {
  std::vector<fs::path> entries = scanned_entries(folder);
  if (input_name && !input_name->empty()) {
    std::string clean = trim_unicode(without_last_ext(*input_name));
    std::string clean_lower = to_lower_unicode(clean);
    std::string clean_simple = simple_name(clean);
    std::cout << "[get_output_specs] Looking for file matching: '" << clean << "' or '" << clean_simple << "'"
              << std::endl;
    std::vector<fs::path> matches;
    for (const fs::path& p : entries) {
      std::string stem = to_lower_unicode(p.filename().stem().string());
      std::string stem_simple = simple_name(stem);
      // Either name may contain the other, so the input "clip.mov" matches "clip_small.mp4"
      // through "clip" and "clipsmall". Both must be non-empty, because an empty text is found in
      // every other.
      bool simple =
          !clean_simple.empty() && !stem_simple.empty() &&
          (clean_simple.find(stem_simple) != std::string::npos || stem_simple.find(clean_simple) != std::string::npos);
      // The same two-way test on the names with their punctuation kept also covers names that
      // simple_name empties, such as those in non-Latin letters.
      if (stem.find(clean_lower) != std::string::npos || simple || clean_lower.find(stem) != std::string::npos) {
        matches.push_back(p);
      }
    }
    if (!matches.empty()) {
      const fs::path* best = &matches.front();
      double best_time = mtime_of(*best);
      for (const fs::path& p : matches) {
        double t = mtime_of(p);
        // Strictly newer, so on equal times the earlier match stays.
        if (t > best_time) best = &p, best_time = t;
      }
      std::cout << "[get_output_specs] Found matching file: " << best->filename().string() << " (" << matches.size()
                << " candidat(s), plus récent retenu)" << std::endl;
      return *best;
    }
  }
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  double recent = 0;
  std::optional<fs::path> found;
  for (const fs::path& p : entries) {
    double t = mtime_of(p);
    // Keeps the newest file under 30 seconds old; one changed 45 seconds ago is passed over.
    if (now - t < 30 && t > recent) {
      recent = t;
      found = p;
    }
  }
  return found;
}

// Units step by 1024: 1536 gives "1.5KB" and 1610612736 gives "1.50GB", with two decimals only for
// GB.
std::string output_size_text(std::int64_t bytes) {
  auto b = static_cast<double>(bytes);
  if (bytes < 1024) return std::to_string(bytes) + "B";
  if (bytes < 1048576) return fixed_decimal(b / 1024, 1) + "KB";
  if (bytes < 1073741824) return fixed_decimal(b / 1048576, 1) + "MB";
  return fixed_decimal(b / 1073741824, 2) + "GB";
}

Json get_output_specs(const Json& file_path, const Json& input_name, const FfprobeOptions& probe) {
  try {
    if (!file_path.is_string()) throw std::invalid_argument("file_path must be a text");
    if (!input_name.is_null() && !input_name.is_string()) throw std::invalid_argument("input_name must be a text");
    fs::path path = path_as_given(file_path.get<std::string>());
    // A path ending in a slash has no filename part, so "/out/" is reduced to "/out".
    if (path.has_filename() == false && path.has_parent_path()) path = path.parent_path();
    std::error_code ec;
    // With the error-code form, a path that cannot be examined counts as no folder and goes on to
    // describe, which checks for a regular file.
    if (fs::is_directory(path, ec)) {
      auto name = input_name.is_string() ? std::optional<std::string>(input_name.get<std::string>()) : std::nullopt;
      auto found = find_output_in_folder(path, name);
      if (!found) return failure("No matching file found in directory");
      path = *found;
    }
    return describe(path, probe);
  } catch (const SpecsFailure& f) {
    return failure(f.error);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
}

}  // namespace vesk

/*
 * Runs ffprobe once for a JSON description of the file, then ffmpeg at most once for the picture.
 * The probe result feeds both facts: the bit rate as text, turned into a number last, and the
 * index of an embedded picture stream. Without such a stream, the file's folder is searched for a
 * cover image. Failures degrade step by step: a failed probe acts as an empty object, so the
 * folder search still runs, and a failed picture run leaves the bit rate in place.
 */
#include "app/previews/audio_file_facts.h"

#include <chrono>
#include <filesystem>
#include <map>

#include "app/core/base64.h"
#include "app/core/json.h"
#include "app/core/json_parse.h"
#include "app/core/text.h"
#include "app/info/probing/stream_probe.h"
#include "app/tools/binaries.h"
#include "platform/process.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kToolTimeout{15};
constexpr std::string_view kCoverNames[] = {"cover", "folder", "front", "albumart", "album"};
constexpr std::string_view kCoverExts[] = {"jpg", "jpeg", "png", "webp"};

Json probe(const std::string& path) {
  try {
    process::RunResult r = process::run_capture(
        {resolved_binary_path("ffprobe"), "-v", "error", "-print_format", "json", "-show_entries",
         "format=bit_rate:stream=index,codec_type,bit_rate:stream_disposition=attached_pic", media_input_arg(path)},
        kToolTimeout);
    if (r.timed_out) return Json::object();
    // Blank output is parsed as an empty object. The exit code is not looked at, so valid JSON
    // from a failing run still counts.
    Json parsed = parse_json_exact(trim(r.out).empty() ? "{}" : r.out);
    return parsed.is_object() ? parsed : Json::object();
  } catch (const std::exception&) {
    return Json::object();  // not started, or not JSON: no facts from the probe
  }
}

// The same field may come as a JSON string or as an integer; both become text, and anything else
// counts as absent.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return "";
}

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get<std::string>().empty();
  return !value.is_null() && !value.empty();
}

std::optional<long long> whole_number(const std::string& text) {
  // At most 18 digits always fit a long long, so stoll below cannot overflow. Text such as "N/A"
  // gives no value.
  if (text.empty() || text.size() > 18) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoll(text);
}

std::optional<fs::path> folder_cover(const fs::path& file) {
  // Made absolute first, because a bare file name has an empty parent path.
  fs::path folder = fs::absolute(file).parent_path();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  // Keys are lower-cased, so "Cover.JPG" is found as "cover.jpg". Of two names differing only in
  // case, the one listed later wins.
  std::map<std::string, fs::path> by_name;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) by_name[to_lower_ascii(it->path().filename().string())] = it->path();
  // The name outranks the extension: "cover.webp" is taken before "folder.jpg".
  for (std::string_view name : kCoverNames)
    for (std::string_view ext : kCoverExts)
      if (auto it = by_name.find(std::string(name) + "." + std::string(ext)); it != by_name.end()) return it->second;
  return std::nullopt;
}

}  // namespace

AudioFileFacts audio_file_facts(const std::string& path) {
  Json record = probe(path);
  std::string bit_rate;
  std::optional<long long> cover_index;
  const Json& streams = record.contains("streams") && record["streams"].is_array() ? record["streams"] : Json::array();
  for (const Json& stream : streams) {
    if (!stream.is_object()) continue;
    std::string kind = text_of(stream.value("codec_type", Json()));
    // The first audio stream that states a bit rate wins, so a later one can fill in for a first
    // one without it.
    if (bit_rate.empty() && kind == "audio") bit_rate = text_of(stream.value("bit_rate", Json()));
    // The attached_pic flag tells a stored picture from a real video track, whose frames must not
    // become the cover.
    if (!cover_index && kind == "video" && stream.contains("disposition") && stream["disposition"].is_object() &&
        truthy(stream["disposition"].value("attached_pic", Json())) && stream.contains("index") &&
        stream["index"].is_number_integer())
      cover_index = stream["index"].get<long long>();
  }
  // The container's rate is only a fallback, since it covers all the streams together.
  if (bit_rate.empty() && record.contains("format") && record["format"].is_object())
    bit_rate = text_of(record["format"].value("bit_rate", Json()));
  AudioFileFacts facts{whole_number(bit_rate), std::nullopt};

  fs::path picture_file;
  std::string selector;
  if (cover_index) {
    picture_file = path;
    // ffprobe's index counts streams of every kind, so the selector has no type letter: index 2
    // gives "0:2".
    selector = "0:" + std::to_string(*cover_index);
  } else if (auto found = folder_cover(path)) {
    picture_file = *found;
    selector = "0:v:0";
  } else {
    return facts;
  }
  try {
    // The picture is scaled until it covers the square, then cropped around its centre: 1000x500
    // becomes 320x160, then 160x160.
    process::RunResult r = process::run_capture(
        {resolved_binary_path("ffmpeg"), "-v", "error", "-nostdin", "-i", media_input_arg(picture_file), "-map",
         selector, "-frames:v", "1", "-vf", "scale=160:160:force_original_aspect_ratio=increase,crop=160:160", "-f",
         "image2pipe", "-c:v", "mjpeg", "-"},
        kToolTimeout);
    if (!r.timed_out && r.exit_code == 0 && !r.out.empty())
      facts.cover = "data:image/jpeg;base64," + encode_base64(r.out);
  } catch (const process::SpawnError&) {
    // ffmpeg missing: the bit rate alone
  }
  return facts;
}

}  // namespace vesk

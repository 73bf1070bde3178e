/*
 * Builds the JSON records the page receives for a link, successful or failed, along with small
 * helpers for splitting tool output and naming subtitle languages. Both record shapes are fixed:
 * each key is written even when there is no value to report.
 */
#include "app/info/online/video_info_record.h"

#include "app/core/unicode_text.h"

namespace vesk {

const std::vector<std::string>& video_info_success_keys() {
  // The same keys that VideoInfoSuccess::to_json writes, in the same order; a key added to one
  // belongs in the other.
  static const std::vector<std::string> keys{
      "ok",         "title",     "thumbnail",      "thumbnails",     "is_playlist",    "entries",
      "platform",   "count",     "duration",       "uploader",       "total_duration", "total_duration_complete",
      "specs",      "subtitles", "cookies_failed", "width",          "height",         "fps",
      "audio_only", "vcodec",    "acodec",         "galleryPreview", "heights"};
  return keys;
}

const std::vector<std::string>& video_info_failure_keys() {
  // Matches the keys of video_info_failure, so the two change together.
  static const std::vector<std::string> keys{"ok",          "error",    "title", "thumbnail", "thumbnails",
                                             "is_playlist", "platform", "count", "duration"};
  return keys;
}

const std::vector<std::pair<std::string, std::string>>& video_info_language_names() {
  static const std::vector<std::pair<std::string, std::string>> names{
      {"en", "English"}, {"fr", "French"},     {"es", "Spanish"},  {"de", "German"},
      {"it", "Italian"}, {"pt", "Portuguese"}, {"ja", "Japanese"}, {"ko", "Korean"},
      {"zh", "Chinese"}, {"ar", "Arabic"},     {"ru", "Russian"}};
  return names;
}

Json VideoInfoSuccess::to_json() const {
  Json record = Json::object();
  record["ok"] = true;
  record["title"] = title;
  record["thumbnail"] = thumbnail;
  record["thumbnails"] = thumbnails;
  record["is_playlist"] = is_playlist;
  record["entries"] = entries;
  record["platform"] = platform;
  record["count"] = count;
  record["duration"] = duration;
  record["uploader"] = uploader;
  record["total_duration"] = total_duration;
  record["total_duration_complete"] = total_duration_complete;
  record["specs"] = specs;
  record["subtitles"] = subtitles;
  record["cookies_failed"] = cookies_failed;
  record["width"] = width;
  record["height"] = height;
  // An unknown frame rate is sent as the number 0, not as null.
  record["fps"] = fps ? Json(*fps) : Json(0);
  record["audio_only"] = audio_only;
  record["vcodec"] = vcodec;
  record["acodec"] = acodec;
  record["galleryPreview"] = gallery_preview;
  record["heights"] = heights;
  return record;
}

// Everything but the error and the platform is an empty or zero value of its usual type, so a
// reader finds the same kinds of values as in a success.
Json video_info_failure(std::string_view error, std::string_view platform) {
  return Json{{"ok", false},
              {"error", std::string(error)},
              {"title", ""},
              {"thumbnail", ""},
              {"thumbnails", Json::array()},
              {"is_playlist", false},
              {"platform", std::string(platform)},
              {"count", 0},
              {"duration", 0.0}};
}

// Splits at LF only, so a CR stays at the end of its line. Empty lines are kept, which keeps
// positions meaningful: "a\nb\n" gives "a", "b" and "", and an empty text gives one empty line.
std::vector<std::string> output_lines(std::string_view output) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = output.find('\n', start);
    lines.emplace_back(output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// The name comes from the part before the first hyphen: "pt-BR" becomes "Portuguese" while the
// code stays "pt-BR". A language outside the table shows its whole code in capitals, so "nl"
// becomes "NL". The comparison is case-sensitive.
Json subtitle_entry(std::string_view code) {
  // Without a hyphen, find returns npos and substr then takes the whole code.
  std::string_view language = code.substr(0, code.find('-'));
  std::string name = to_upper_unicode(code);
  for (const auto& [key, english] : video_info_language_names())
    if (key == language) name = english;
  return Json{{"code", std::string(code)}, {"name", name}, {"auto", false}};
}

}  // namespace vesk

/*
 * Turns a line-by-line JSON listing into two parallel arrays, one of links and one of records for
 * display. Each line is parsed on its own, so a broken line costs only itself, but a duration that
 * cannot be read throws and ends the whole call.
 */
#include "app/sites/playlist_entries.h"

#include <stdexcept>

#include "app/core/json_values.h"
#include "app/core/number_text.h"
#include "app/core/regex.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

// A value, or "" when it has none (missing, null, false, zero or empty).
Json value_or_empty(const Json& object, const char* key) {
  const Json& v = json_member(object, key);
  return json_truthy(v) ? v : Json("");
}

// Also confirms that the id is a string, which the caller relies on when it appends the id to the
// watch prefix.
bool is_youtube_video_id(const Json& id) {
  static const Regex pattern("[A-Za-z0-9_-]{11}");
  return id.is_string() && pattern.full_match(id.get_ref<const std::string&>()).has_value();
}

// Missing, null, zero and empty values count as 0 and true as 1; text must parse as a number, and
// a non-empty array or object throws.
double duration_seconds(const Json& value) {
  if (!json_truthy(value)) return 0;
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return 1;
  if (value.is_string()) {
    if (auto number = parse_number_text(value.get_ref<const std::string&>())) return *number;
    throw std::invalid_argument("could not convert string to float: '" + value.get<std::string>() + "'");
  }
  throw std::invalid_argument("duration must be a number, not " + std::string(value.type_name()));
}

// The link of the last thumbnail (from the end of the list) that has one.
Json last_thumbnail_url(const Json& thumbnails) {
  if (!thumbnails.is_array()) return "";
  for (auto it = thumbnails.rbegin(); it != thumbnails.rend(); ++it) {
    if (!it->is_object()) continue;
    const Json& url = json_member(*it, "url");
    if (json_truthy(url)) return url;
  }
  return "";
}

}  // namespace

FlatPlaylist parse_flat_playlist_entries(std::string_view text) {
  FlatPlaylist out;
  for (const std::string& raw : split_lines_unicode(text)) {
    std::string line = trim_unicode(raw);
    if (line.empty()) continue;
    Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!entry.is_object()) continue;  // also what does not parse (discarded)

    Json url = value_or_empty(entry, "url");
    if (!json_truthy(url)) url = value_or_empty(entry, "webpage_url");
    Json id = value_or_empty(entry, "id");
    if (!json_truthy(url) && is_youtube_video_id(id)) url = std::string(kYoutubeWatchUrlPrefix) + id.get<std::string>();
    // Checked before the duration is read, so an entry without a link cannot throw over a bad one.
    if (!json_truthy(url)) continue;

    Json record = Json::object();
    record["url"] = url;
    record["id"] = id;
    record["title"] = value_or_empty(entry, "title");
    record["duration"] = duration_seconds(json_member(entry, "duration"));
    record["thumbnail"] = last_thumbnail_url(json_member(entry, "thumbnails"));
    // Both arrays grow together, so the same index names the same entry in each.
    out.urls.push_back(url);
    out.entries.push_back(std::move(record));
  }
  return out;
}

}  // namespace vesk

#include "app/sites/info_json_store.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/private_folders.h"
#include "app/core/regex.h"
#include "app/core/secret_mask.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/info_json_keys.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// A video record: no _type (or "video") and a non-empty format list.
bool is_video_with_formats(const Json& info) {
  const Json& type = json_member(info, "_type");
  bool video = type.is_null() || (type.is_string() && type.get<std::string>() == "video");
  return video && json_truthy(json_member(info, "formats"));
}

bool extractor_is_youtube(const Json& info) {
  return to_lower_ascii(json_as_text(json_member(info, "extractor"))).find("youtube") != std::string::npos;
}

// Calls fn with the url of each element of `formats`, as text.
template <typename Fn>
void for_each_format_url(const Json& info, Fn&& fn) {
  const Json& formats = json_member(info, "formats");
  if (!formats.is_array()) return;
  for (const Json& format : formats) {
    const Json& url = json_member(format, "url");
    fn(json_truthy(url) ? json_as_text(url) : std::string());
  }
}

std::optional<long long> parse_number(std::string_view text, int base) {
  try {
    return std::stoll(std::string(text), nullptr, base);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void keep_min(std::optional<long long>& current, std::optional<long long> value) {
  if (value && (!current || *value < *current)) current = value;
}

// Removes every cookie and credential from an extraction record: "Cookie"
// and "Authorization" entries of each "http_headers" map (yt-dlp turns a
// link's "user:password@" into the latter) and "cookies" fields, at any
// depth (formats, requested formats, thumbnails). True when something was
// removed.
bool strip_cookies(Json& value) {
  bool changed = false;
  if (value.is_array()) {
    for (Json& item : value) changed = strip_cookies(item) || changed;
  } else if (value.is_object()) {
    if (value.erase("cookies") > 0) changed = true;
    auto headers = value.find("http_headers");
    if (headers != value.end() && headers->is_object()) {
      for (auto it = headers->begin(); it != headers->end();) {
        std::string name = to_lower_ascii(it.key());
        if (name == "cookie" || name == "authorization") {
          it = headers->erase(it);
          changed = true;
        } else {
          ++it;
        }
      }
    }
    for (Json& item : value) changed = strip_cookies(item) || changed;
  }
  return changed;
}

// The text kept for a record: the line as the tool wrote it, or the record
// without its cookies (a later run passes its own cookie source). Nothing
// for the record of a link that carries a password ("user:password@"): its
// links are only usable with it, so it is extracted again when needed.
std::optional<std::string> cache_text(std::string_view line, Json& info) {
  if (mask_link_credentials(line) != line) return std::nullopt;
  if (!strip_cookies(info)) return trim_unicode(line);
  return to_page_json(info);
}

// Writes one cache file; false on any failure.
bool write_cache_file(const fs::path& path, std::string_view bytes) { return write_file_atomic(path, bytes).ok; }

std::string meta_text(std::string_view auth_tag, double now, std::optional<long long> min_expire) {
  Json meta;
  meta["auth"] = std::string(auth_tag);
  meta["saved_at"] = now;
  meta["min_expire"] = min_expire ? Json(*min_expire) : Json(nullptr);
  return to_page_json(meta);
}

// Creates the folder and prunes it; false when the folder cannot be made.
bool prepare_dir(const fs::path& dir, double now) {
  try {
    create_private_directories(dir);
  } catch (const fs::filesystem_error&) {
    return false;
  }
  prune_info_json_dir(dir, now);
  return true;
}

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void prune_info_json_dir(const fs::path& dir, double now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const fs::path& path = entry.path();
    if (!ends_with(path.filename().string(), ".json")) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    if (now - mtime > kInfoJsonMaxAgeS) ::unlink(path.c_str());
  }
}

std::optional<long long> info_json_min_expire(const Json& info) {
  static const Regex expire("[?&/]expire[=/]([0-9]{9,11})");
  std::optional<long long> earliest;
  for_each_format_url(info, [&](const std::string& url) {
    if (auto m = expire.search(url)) keep_min(earliest, parse_number(m->view(1), 10));
  });
  return earliest;
}

std::optional<long long> format_urls_min_expire(const Json& info) {
  static const Regex decimal("[?&/](?:expire|expires|x-expires)[=/]([0-9]{9,11})(?!\\d)", Regex::kIgnoreCase);
  static const Regex hexadecimal("[?&]oe=([0-9a-f]{8})(?![0-9a-f])", Regex::kIgnoreCase);
  std::optional<long long> earliest;
  for_each_format_url(info, [&](const std::string& url) {
    for (const auto& m : decimal.find_all(url)) keep_min(earliest, parse_number(m.view(1), 10));
    for (const auto& m : hexadecimal.find_all(url)) keep_min(earliest, parse_number(m.view(1), 16));
  });
  return earliest;
}

std::optional<fs::path> store_info_json(std::string_view json_line, std::string_view auth_tag) {
  try {
    std::string error;
    Json info = parse_json_text(json_line, error);
    if (!error.empty() || !info.is_object() || !is_video_with_formats(info) || !extractor_is_youtube(info)) {
      return std::nullopt;
    }
    const Json& id = json_member(info, "id");
    if (!json_truthy(id)) return std::nullopt;
    std::string key = json_as_text(id);
    if (!is_safe_info_json_key(key)) return std::nullopt;
    fs::path dir = info_json_dir();
    double now = wall_clock_seconds();
    if (!prepare_dir(dir, now)) return std::nullopt;
    fs::path info_path = dir / (key + ".info.json");
    std::optional<std::string> text = cache_text(json_line, info);
    if (!text || !write_cache_file(info_path, *text)) return std::nullopt;
    if (!write_cache_file(dir / (key + ".meta.json"), meta_text(auth_tag, now, info_json_min_expire(info)))) {
      return std::nullopt;
    }
    return info_path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// A line of the output worth keeping: a video with formats, not from YouTube.
struct Retained {
  std::string line;  // trimmed
  Json info;
};

std::vector<Retained> retained_records(std::string_view output) {
  std::vector<Retained> retained;
  for (const std::string& line : split_lines_unicode(output)) {
    std::string trimmed = trim_unicode(line);
    if (!starts_with(trimmed, "{")) continue;
    std::string error;
    Json info = parse_json_text(line, error);
    if (!error.empty() || !info.is_object()) continue;
    if (!is_video_with_formats(info) || extractor_is_youtube(info)) continue;
    retained.push_back({std::move(trimmed), std::move(info)});
  }
  return retained;
}

// One record that is not an entry of a longer playlist ("n_entries" absent,
// unreadable or at most 1).
bool is_single_item(const std::vector<Retained>& retained) {
  if (retained.size() != 1) return false;
  const Json& n = json_member(retained[0].info, "n_entries");
  long long entries = 1;
  if (json_truthy(n)) {
    try {
      entries = n.is_number() ? n.get<long long>() : std::stoll(trim_unicode(json_as_text(n)));
    } catch (const std::exception&) {
      entries = 1;
    }
  }
  return entries <= 1;
}

// The cache key of a record: the link's own for a single item, else the
// link's with the record's playlist index; nothing without a usable index.
std::optional<std::string> record_key(std::string_view url, const std::string& base, bool single, const Json& info) {
  if (single) return base;
  const Json& index = json_member(info, "playlist_index");
  if (!json_truthy(index)) return std::nullopt;
  try {
    return url_info_json_key(url, index);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<fs::path> store_url_info_json(std::string_view url, std::string_view output, std::string_view auth_tag) {
  std::vector<fs::path> written;
  try {
    std::optional<std::string> base = url_info_json_key(url);
    if (!base || auth_tag == "other") return written;
    std::vector<Retained> retained = retained_records(output);
    if (retained.empty()) return written;
    bool single = is_single_item(retained);

    fs::path dir = info_json_dir();
    double now = wall_clock_seconds();
    if (!prepare_dir(dir, now)) return written;
    for (auto& [line, info] : retained) {
      std::optional<std::string> key = record_key(url, *base, single, info);
      if (!key) continue;
      fs::path info_path = dir / (*key + ".info.json");
      std::optional<std::string> text = cache_text(line, info);
      if (!text) continue;
      if (!write_cache_file(info_path, *text)) break;
      if (!write_cache_file(dir / (*key + ".meta.json"), meta_text(auth_tag, now, format_urls_min_expire(info)))) {
        break;
      }
      written.push_back(std::move(info_path));
    }
  } catch (const std::exception& e) {
    app_log().warning(std::string("Info cache: cannot store the extracted metadata: ") + e.what());
  }
  return written;
}

}  // namespace vesk

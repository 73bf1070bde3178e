/*
 * Decides from the small metadata file beside a cached extraction whether that extraction can
 * still be used, and deletes entries. reusable_info_json passes a chain of checks (key, readable
 * metadata, existing record, same auth tag, age, link expiry) and gives nothing at the first that
 * fails. Exceptions end the same way, so to a caller a damaged entry looks like a missing one.
 */
#include "app/sites/info_json_reuse.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "app/core/file_bytes.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/sites/info_json_keys.h"
#include "app/sites/info_json_store.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// `saved_at` as seconds: absent, null, false, zero and empty count as 0;
// decimal text is read as a number; anything else is no number.
std::optional<double> saved_at_seconds(const Json& value) {
  if (!json_truthy(value)) return 0.0;
  if (value.is_boolean()) return 1.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  std::string text = trim_unicode(value.get_ref<const std::string&>());
  // std::strtod would also read hexadecimal such as "0x10", so text with an x is refused first.
  if (text.empty() || text.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double number = std::strtod(text.c_str(), &end);
  // Text left over after the number, as in "12s", makes the value no number.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<fs::path> reusable_info_json(std::string_view video_id, std::string_view auth_tag,
                                           std::optional<double> now) {
  try {
    // "other" stands for cookies that could not be identified, so two equal "other" tags prove
    // nothing and are refused before the files are read.
    if (video_id.empty() || auth_tag == "other" || !is_safe_info_json_key(video_id)) return std::nullopt;
    const std::string key(video_id);
    const fs::path dir = info_json_dir();
    auto bytes = read_file_bytes(dir / (key + ".meta.json"));
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    std::string error;
    Json meta = parse_json_text(*bytes, error);
    if (!error.empty() || !meta.is_object()) return std::nullopt;
    fs::path info_path = dir / (key + ".info.json");
    std::error_code ec;
    if (!fs::exists(info_path, ec)) return std::nullopt;
    const Json& auth = json_member(meta, "auth");
    if (!auth.is_string() || auth.get_ref<const std::string&>() != auth_tag) return std::nullopt;

    const double at = now.value_or(wall_clock_seconds());
    // Link keys carry one of these prefixes and get the shorter age limit and the smaller margin.
    const bool universal = starts_with(key, "x-") || starts_with(key, "u-");
    const double max_age = universal ? kInfoJsonReuseMaxAgeS : kInfoJsonMaxAgeS;
    const double margin = universal ? kInfoJsonReuseExpireMarginS : kInfoJsonExpireMarginS;

    auto saved_at = saved_at_seconds(json_member(meta, "saved_at"));
    // A link key saved at 1000 still passes at 1600, and fails at 1601. A missing time counts as
    // 0, which is far too old by the wall clock.
    if (!saved_at || at - *saved_at > max_age) return std::nullopt;
    const Json& min_expire = json_member(meta, "min_expire");
    // Without a known expiry the age alone decides. Otherwise, for a link key at 1600, links
    // expiring at 1720 pass with exactly 120 s left and those at 1719 fail.
    if (json_truthy(min_expire)) {
      if (!min_expire.is_number()) return std::nullopt;
      if (min_expire.get<double>() - at < margin) return std::nullopt;
    }
    return info_path;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void forget_info_json(std::string_view video_id) {
  // The key becomes part of a path to delete, so one with a separator must not get past this
  // point.
  if (!is_safe_info_json_key(video_id)) return;
  const fs::path dir = info_json_dir();
  for (const char* suffix : {".info.json", ".meta.json"}) {
    ::unlink((dir / (std::string(video_id) + suffix)).c_str());
  }
}

}  // namespace vesk

/*
 * Rebuilds an enqueue request from the browser extension into a fresh job record, so that only the
 * keys named here go further. The stricter fields (preset id, both settings maps, cookies,
 * selection, noStart) are checked in turn and the first failure becomes the whole result. The
 * looser ones (title, flags, batch numbers, media kind) never refuse a request; a value that
 * doesn't fit turns into null or a boolean. The url is copied as given and isn't checked here.
 */
#include "app/core/json_forms.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/extension/message_validation.h"

namespace vesk::detail {

namespace {

// A missing key reads as null, so the rules below treat absent and null alike.
Json member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

// Python's truth value of a JSON value.
bool truthy(const Json& v) {
  // Empty texts, arrays and objects are false, but "0" and "false" are true because they aren't
  // empty. The default case takes in the binary values that stand for integers beyond 64 bits,
  // which can't be zero.
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
  }
}

// Null means no preset and passes. The limit and the character test apply to the trimmed id, which
// is also what is returned; an id of blanks only is refused, not read as absent.
RuleResult check_preset_id(const Json& raw) {
  if (raw.is_null()) return {nullptr, nullptr};
  RuleResult refused{nullptr, extension_error("INVALID_PRESET", "Malformed presetId.")};
  if (!raw.is_string()) return refused;
  std::string id = trim_unicode(raw.get_ref<const std::string&>());
  if (id.empty() || utf8_length(id) > kPresetIdMax || !is_plain_value(id)) return refused;
  return {id, nullptr};
}

// Repairs a title instead of refusing it; whatever can't be repaired gives null. Example: `a"b\c`
// becomes `a'b/c`, so the result holds no character that is_plain_value rejects.
Json clean_title(const Json& raw) {
  if (!raw.is_string()) return nullptr;
  std::string title = trim_unicode(raw.get_ref<const std::string&>());
  if (title.empty()) return nullptr;
  static const Regex controls(R"([\x00-\x1f\x7f]+)");
  title = controls.replace(title, " ");
  for (char& c : title) {
    if (c == '"') c = '\'';
    else if (c == '\\') c = '/';
  }
  // Trimmed again because control characters at either end have just become spaces. The cut below
  // can also leave a space at the end, hence its own trim.
  title = trim_unicode(title);
  if (utf8_length(title) > kEnqueueTitleMax) title = trim_unicode(utf8_prefix(title, kEnqueueTitleMax));
  return title.empty() ? Json(nullptr) : Json(title);
}

Json positive_integer(const Json& v) {
  // Unsigned values are read as unsigned: 9223372036854775808 read as a signed 64-bit number would
  // come out negative and be dropped.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 0 : v.is_number_integer() && v.get<std::int64_t>() > 0)
    return v;
  auto digits = big_integer_digits(v);  // beyond 64 bits
  if (digits && !starts_with(*digits, "-")) return v;
  return nullptr;
}

}  // namespace

// On success the value is the complete record, with null for each optional field that was absent;
// on failure it is null and only the error is set.
RuleResult validate_enqueue_job(const Json& request, std::string url) {
  RuleResult preset = check_preset_id(member(request, "presetId"));
  if (preset.failed()) return preset;
  RuleResult settings = validate_media_settings(member(request, "settings"));
  if (settings.failed()) return settings;
  RuleResult by_mode = validate_settings_by_mode(member(request, "settingsByMode"));
  if (by_mode.failed()) return by_mode;
  RuleResult cookies = validate_extension_cookies(member(request, "cookies"));
  if (cookies.failed()) return cookies;

  // An unknown mediaKind is only forgotten (null), while an unknown selection refuses the request.
  Json kind = member(request, "mediaKind");
  bool known_kind = kind == Json("video") || kind == Json("audio") || kind == Json("image");
  Json selection = member(request, "selection");
  if (!selection.is_null() && selection != Json("current") && selection != Json("all")) {
    return {nullptr, extension_error("BAD_REQUEST", "Malformed selection.")};
  }
  // Not read through member(): an absent noStart means false, but an explicit null isn't a boolean
  // and is refused.
  Json no_start = request.contains("noStart") ? request["noStart"] : Json(false);
  if (!no_start.is_boolean()) return {nullptr, extension_error("BAD_REQUEST", "Malformed noStart.")};

  Json batch_index = positive_integer(member(request, "batchIndex"));
  return {Json{{"type", "enqueue"},
               {"url", std::move(url)},
               {"presetId", preset.value},
               {"settings", settings.value},
               {"settingsByMode", by_mode.value},
               {"cookies", cookies.value},
               {"title", clean_title(member(request, "title"))},
               {"expandPlaylist", truthy(member(request, "expandPlaylist"))},
               {"expandGallery", truthy(member(request, "expandGallery"))},
               {"batchIndex", batch_index},
               {"batchTotal", positive_integer(member(request, "batchTotal"))},
               {"mediaFallback", truthy(member(request, "mediaFallback"))},
               {"mediaKind", known_kind ? kind : Json(nullptr)},
               {"selection", selection},
               {"noStart", no_start}},
          nullptr};
}

}  // namespace vesk::detail

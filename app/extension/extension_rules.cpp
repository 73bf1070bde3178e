/*
 * Checks the values that several extension messages share and rebuilds them from known keys only.
 * Each validator returns a RuleResult: a non-null error means refusal, otherwise the value is what
 * the caller should use in place of the raw input. The per-mode rule runs the single-map rule on
 * each mode, and the text rules all scan by code point through has_code_point. Lengths are counted
 * in code points, not bytes.
 */
#include "app/extension/extension_rules.h"

#include <cmath>

#include "app/core/text.h"
#include "app/core/unicode_text.h"

namespace vesk {

namespace {

bool is_control(char32_t cp) { return cp < 0x20 || cp == 0x7f; }

// Whether `refused` holds for at least one code point; stops at the first. Empty text gives false.
template <typename Refused>
bool has_code_point(std::string_view text, Refused refused) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = decode_utf8(text, i, cp);
    // A byte that doesn't decode counts as U+FFFD and is stepped over alone, so the loop moves
    // forward on malformed text too.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    if (refused(cp)) return true;
  }
  return false;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

Json settings_error(const std::string& message) { return extension_error("INVALID_SETTINGS", message); }

}  // namespace

Json extension_error(std::string_view code, std::string_view message) {
  return Json{{"ok", false}, {"code", std::string(code)}, {"message", std::string(message)}};
}

// Empty text is plain. A caller that needs content tests for it separately, as check_preset_id
// does.
bool is_plain_value(std::string_view text) {
  return !has_code_point(text, [](char32_t cp) { return cp == '"' || cp == '\\' || is_control(cp); });
}

// The order also decides which error is reported when several settings are wrong, as
// validate_media_settings walks this list and stops at the first. A text key missing from it is
// dropped without an error.
const std::vector<std::string>& media_setting_text_keys() {
  static const std::vector<std::string> keys{
      "mode",         "container",      "vCodec",    "vProfile",           "vPreset",     "vRes",        "vResCustom",
      "vFps",         "vFpsCustom",     "vPixFmt",   "vColorSpace",        "vColorRange", "vBitrate",    "aCodec",
      "aBitrate",     "aBitrateCustom", "aChannels", "aChannelsCustom",    "aBitDepth",   "aSampleRate", "iQuality",
      "iCompression", "iColorDepth",    "iColors",   "iChromaSubsampling", "iPredictor",  "iPreset",     "iDither",
      "iTransform",   "iMaxEdge",       "iRotate",   "iCropRatio",         "iBackground", "iMetadata"};
  return keys;
}

const std::vector<std::string>& extension_snapshot_modes() {
  static const std::vector<std::string> modes{"av", "v", "a", "image"};
  return modes;
}

// Starts from an empty object and copies known keys only, so unknown keys vanish silently. A key
// that is present with null is refused, unlike an absent one. Text values are checked for length
// and characters, not against a list of choices.
RuleResult validate_media_settings(const Json& settings) {
  if (settings.is_null()) return {Json::object(), nullptr};
  if (!settings.is_object()) return {nullptr, settings_error("settings must be an object.")};
  Json out = Json::object();
  for (const auto& key : media_setting_text_keys()) {
    auto it = settings.find(key);
    if (it == settings.end()) continue;
    if (!it->is_string()) return {nullptr, settings_error(key + " must be a string.")};
    const auto& text = it->get_ref<const std::string&>();
    if (utf8_length(text) > kMediaSettingTextMax || !is_plain_value(text)) {
      return {nullptr, settings_error("Malformed " + key + ".")};
    }
    out[key] = text;
  }
  if (auto it = settings.find("vCrf"); it != settings.end()) {
    // An integer beyond 64 bits is a number, just far out of range.
    if (it->is_binary()) return {nullptr, settings_error("vCrf out of range.")};
    if (!it->is_number()) return {nullptr, settings_error("vCrf must be a number.")};
    double crf = it->get<double>();
    // NaN needs its own test, since both comparisons are false for it and would let it through. 0
    // and 63 themselves are accepted.
    if (std::isnan(crf) || crf < 0 || crf > 63) return {nullptr, settings_error("vCrf out of range.")};
    // The original number is kept, not the double, so 23 stays an integer and 23.5 a fraction.
    out["vCrf"] = *it;
  }
  return {out, nullptr};
}

// Modes outside the list are dropped. A listed mode with null gets {}, as validate_media_settings
// gives for null, and one bad mode refuses the whole map.
RuleResult validate_settings_by_mode(const Json& raw) {
  if (raw.is_null()) return {nullptr, nullptr};
  if (!raw.is_object()) return {nullptr, settings_error("settingsByMode must be an object.")};
  Json out = Json::object();
  for (const auto& mode : extension_snapshot_modes()) {
    auto it = raw.find(mode);
    if (it == raw.end()) continue;
    RuleResult one = validate_media_settings(*it);
    if (one.failed()) return one;
    out[mode] = std::move(one.value);
  }
  return {out, nullptr};
}

// The size limit comes first, so an oversized text is refused before the character scan.
RuleResult validate_extension_cookies(const Json& raw) {
  if (raw.is_null()) return {nullptr, nullptr};
  if (!raw.is_string()) return {nullptr, extension_error("BAD_REQUEST", "Malformed cookies.")};
  const auto& text = raw.get_ref<const std::string&>();
  if (utf8_length(text) > kExtensionMaxCookiesLen) {
    return {nullptr, extension_error("BAD_REQUEST", "Cookies payload too large.")};
  }
  // Tab, line feed and carriage return are allowed because cookie files separate fields by tabs
  // and cookies by lines.
  bool refused =
      has_code_point(text, [](char32_t cp) { return is_control(cp) && cp != '\t' && cp != '\n' && cp != '\r'; });
  if (refused) return {nullptr, extension_error("BAD_REQUEST", "Malformed cookies.")};
  // Tested after the control characters, so a refused one is an error even in otherwise blank
  // text.
  if (is_blank(text)) return {nullptr, nullptr};
  return {text, nullptr};
}

bool valid_custom_preset_name(const Json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  return !is_blank(text) && utf8_length(text) <= kCustomPresetNameMax && !has_code_point(text, is_control);
}

}  // namespace vesk

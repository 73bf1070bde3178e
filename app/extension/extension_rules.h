#pragma once
// The shape rules that every value from the browser extension passes before
// the application acts on it: media settings, cookie text, preset names and
// the character classes shared by plain values and links. Pure functions.
#include <string>
#include <string_view>

#include "app/core/json.h"

namespace vesk {

inline constexpr std::size_t kExtensionMaxCookiesLen = 524288;
inline constexpr std::size_t kCustomPresetNameMax = 64;
inline constexpr std::size_t kMediaSettingTextMax = 32;

// The outcome of one rule: a rebuilt value (null for "nothing"), or an
// error record {"ok": false, "code", "message"}.
struct RuleResult {
  Json value;
  Json error;
  bool failed() const { return !error.is_null(); }
};

Json extension_error(std::string_view code, std::string_view message);

// No double quote, backslash, U+0000..U+001F or U+007F.
bool is_plain_value(std::string_view text);
// The text keys of a media settings map, in their order (vCrf comes after).
const std::vector<std::string>& media_setting_text_keys();
// The modes that carry settings of their own: "av", "v", "a", "image".
const std::vector<std::string>& extension_snapshot_modes();

// One media settings map rebuilt key by key; null gives {}.
RuleResult validate_media_settings(const Json& settings);
// Mode -> settings map; null gives nothing (a null value).
RuleResult validate_settings_by_mode(const Json& raw);
// Netscape cookie text: null, blank -> nothing; else the text unchanged.
RuleResult validate_extension_cookies(const Json& raw);
// A text, not blank, at most 64 code points untrimmed, no control character.
bool valid_custom_preset_name(const Json& name);

}  // namespace vesk

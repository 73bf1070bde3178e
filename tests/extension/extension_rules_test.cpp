/*
 * Checks the separate rules for what the extension may send: media settings, settings by mode,
 * cookie text and names of custom presets. The first three return a RuleResult holding either a
 * rebuilt value or an error, and the tests compare whichever one is present with the table's text.
 * The preset name rule only answers yes or no. Values at and just past each limit show where it
 * lies and which check comes first.
 */
#include "app/extension/extension_rules.h"

#include <gtest/gtest.h>

#include "app/core/json_parse.h"

namespace vesk {
namespace {

// The result column has two readings, and r.failed() picks between them. A wrong outcome still
// fails the test, because an error message never equals a dumped value.
struct Case {
  const char* input;   // JSON text
  const char* result;  // the rebuilt value, or the error message
};

TEST(MediaSettingsRules, RebuildsOrRefusesKeyByKey) {
  const std::string len32(32, 'x');
  // Unknown keys such as crf are dropped. Known keys are handled in a fixed order and not in the
  // order sent: mode comes out before vBitrate, and with iQuality and mode both wrong the error
  // names mode. vCrf runs from 0 to 63 with fractions allowed, so 23.5 passes and 63.5 does not.
  const Case cases[] = {
      {R"(null)", R"({})"},
      {R"({})", R"({})"},
      {R"("")", "settings must be an object."},
      {R"({"vCodec": "libx264", "crf": 18})", R"({"vCodec":"libx264"})"},
      {R"({"vCodec": null})", "vCodec must be a string."},
      {R"({"aBitrate": 192})", "aBitrate must be a string."},
      {R"({"vBitrate": "8M", "mode": "video"})", R"({"mode":"video","vBitrate":"8M"})"},
      {R"({"iQuality": 5, "mode": 7})", "mode must be a string."},
      {R"({"vCrf": "x", "iMetadata": "\\"})", "Malformed iMetadata."},
      {R"({"vPreset": "a\tb"})", "Malformed vPreset."},
      {R"({"vPreset": "a\u007fb"})", "Malformed vPreset."},
      {R"({"vPreset": "\"q"})", "Malformed vPreset."},
      {R"({"vPreset": "é b", "aCodec": ""})", R"({"vPreset":"é b","aCodec":""})"},
      {R"({"vCrf": 0})", R"({"vCrf":0})"},
      {R"({"vCrf": 63})", R"({"vCrf":63})"},
      {R"({"vCrf": 23.5})", R"({"vCrf":23.5})"},
      {R"({"vCrf": 63.5})", "vCrf out of range."},
      {R"({"vCrf": -1})", "vCrf out of range."},
      {R"({"vCrf": true})", "vCrf must be a number."},
      {R"({"vCrf": "23"})", "vCrf must be a number."},
      {R"({"vCrf": null})", "vCrf must be a number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RuleResult r = validate_media_settings(parse_json_exact(c.input));
    if (r.failed()) {
      EXPECT_EQ(r.error["code"], "INVALID_SETTINGS");
      EXPECT_EQ(r.error["message"], c.result);
    } else {
      EXPECT_EQ(r.value.dump(), c.result);
    }
  }
  // Text values may have 32 characters; the 33rd makes them malformed.
  EXPECT_FALSE(validate_media_settings(Json{{"vRes", std::string(32, 'x')}}).failed());
  EXPECT_EQ(validate_media_settings(Json{{"vRes", std::string(33, 'x')}}).error["message"], "Malformed vRes.");
}

TEST(MediaSettingsRules, SettingsByModeKeepsTheFourModes) {
  // A null mode entry becomes an empty object, and an unknown mode such as gif is left out. With
  // errors in both v and av, the one in av is reported, so av is checked first.
  const Case cases[] = {
      {R"(null)", R"(null)"},
      {R"({})", R"({})"},
      {R"([])", "settingsByMode must be an object."},
      {R"({"a": null, "gif": {"x": 1}})", R"({"a":{}})"},
      {R"({"v": {"vCodec": 5}, "av": {"mode": "\\"}})", "Malformed mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RuleResult r = validate_settings_by_mode(parse_json_exact(c.input));
    if (r.failed()) EXPECT_EQ(r.error["message"], c.result);
    else EXPECT_EQ(r.value.dump(), c.result);
  }
}

TEST(CookieTextRules, BoundsSizeAndRefusesControls) {
  // Blank text becomes null, but other text is kept untrimmed. Tab, newline and carriage return
  // are allowed, and the other control characters listed here are refused.
  const Case cases[] = {
      {R"(null)", "null"},
      {R"("")", "null"},
      {R"(" \n \n")", "null"},
      {R"("\n.e.com\tTRUE\t/\tTRUE\t0\tSID\tv\r\n")", R"("\n.e.com\tTRUE\t/\tTRUE\t0\tSID\tv\r\n")"},
      {R"("a\u0000b")", "Malformed cookies."},
      {R"("a\u000bb")", "Malformed cookies."},
      {R"("a\u001bb")", "Malformed cookies."},
      {R"(5)", "Malformed cookies."},
      {R"({})", "Malformed cookies."},
      {R"(true)", "Malformed cookies."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RuleResult r = validate_extension_cookies(parse_json_exact(c.input));
    if (r.failed()) EXPECT_EQ(r.error["message"], c.result);
    else EXPECT_EQ(r.value.dump(), c.result);
  }
  // Each é takes two bytes, so this text is twice the limit in bytes and still passes: the limit
  // counts characters.
  std::string e_acute;
  for (std::size_t i = 0; i < kExtensionMaxCookiesLen; ++i) e_acute += "\xc3\xa9";
  EXPECT_FALSE(validate_extension_cookies(Json(e_acute)).failed());
  // One character too long and also holding a forbidden NUL. The size error shows that the length
  // is checked before the content.
  std::string over(kExtensionMaxCookiesLen, 'a');
  over += '\0';
  EXPECT_EQ(validate_extension_cookies(Json(over)).error["message"], "Cookies payload too large.");
}

TEST(PresetNameRules, AcceptsTrimmableNamesWithinTheBound) {
  // The bound of 64 counts the name as sent: 63 letters between two spaces make 65 characters and
  // are refused, although the trimmed name would fit. A presetId is measured after trimming
  // instead.
  const std::pair<Json, bool> cases[] = {
      {"Mine", true},
      {"  Mine  ", true},
      {"", false},
      {"   ", false},
      {"a\tb", false},
      {"a\nb", false},
      {nullptr, false},
      {5, false},
      {Json::array(), false},
      {std::string(64, 'n'), true},
      {" " + std::string(63, 'n') + " ", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(valid_custom_preset_name(name), valid) << name.dump();
}

}  // namespace
}  // namespace vesk

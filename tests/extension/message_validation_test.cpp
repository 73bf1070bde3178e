/*
 * Checks validate_extension_job from both sides: a table of requests that must be refused with an
 * exact record, and a table that must be accepted and rebuilt into an exact message. Both run the
 * same way, parsing the request text, validating it and comparing the dumped JSON. Inputs too long
 * to write in a table are built in code after each loop. The last test covers python_literal, the
 * quoting used when an unknown type is echoed back.
 */
#include "app/extension/message_validation.h"

#include <gtest/gtest.h>

#include "app/core/json_parse.h"

namespace vesk {
namespace {

// One request and the refusal it must get. The texts are compared in full, so rewording a message
// in the validator means changing its row here.
struct Refusal {
  const char* request;  // JSON text
  const char* code;
  const char* message;
};

// Comparing dumped text is stricter than comparing values: it also sees the order of members, and
// it tells 1 from 1.0, which are equal as JSON numbers.
std::string text_of(const Json& v) { return v.dump(); }

Json parse(const std::string& text) { return parse_json_exact(text); }

// Every field rule with an invalid value: the request is refused with the
// record of its first failing rule.
TEST(ExtensionValidation, RefusesEachMalformedMember) {
  const std::string long_url = "https://e.com/" + std::string(2035, 'a');  // 2049 characters
  const std::string long_preset = std::string(65, 'p');
  const Refusal cases[] = {
      {R"([1, 2])", "BAD_REQUEST", "Expected a JSON object."},
      {R"("ping")", "BAD_REQUEST", "Expected a JSON object."},
      {R"(null)", "BAD_REQUEST", "Expected a JSON object."},
      {R"({})", "BAD_REQUEST", "Unknown message type: None"},
      {R"({"type": "foo"})", "BAD_REQUEST", "Unknown message type: 'foo'"},
      {R"({"type": "Ping"})", "BAD_REQUEST", "Unknown message type: 'Ping'"},
      {R"({"type": "it's"})", "BAD_REQUEST", "Unknown message type: \"it's\""},
      {R"({"type": true})", "BAD_REQUEST", "Unknown message type: True"},
      {R"({"type": [1, "a\tb"]})", "BAD_REQUEST", "Unknown message type: [1, 'a\\tb']"},
      {R"({"type": {"k": 1.5}})", "BAD_REQUEST", "Unknown message type: {'k': 1.5}"},
      {R"({"type": "openHistoryFile", "id": "   "})", "BAD_REQUEST", "Malformed id."},
      {R"({"type": "openHistoryFile", "id": "a\"b"})", "BAD_REQUEST", "Malformed id."},
      {R"({"type": "openHistoryFile", "id": "x", "mode": null})", "BAD_REQUEST", "Malformed mode."},
      {R"({"type": "getModeSnapshot", "mode": "gif"})", "BAD_REQUEST", "Malformed mode."},
      {R"({"type": "saveModeSnapshot", "mode": "x", "settings": 5})", "BAD_REQUEST", "Malformed mode."},
      {R"({"type": "saveModeSnapshot", "mode": "v", "settings": 5})", "INVALID_SETTINGS",
       "settings must be an object."},
      {R"({"type": "sessionSync", "service": " youtube", "cookies": "x"})", "BAD_REQUEST", "Unknown session service."},
      {R"({"type": "sessionSync", "service": "youtube", "cookies": "  \n"})", "BAD_REQUEST", "Empty session payload."},
      {R"({"type": "sessionSync", "service": "youtube", "cookies": "a\u001bb"})", "BAD_REQUEST", "Malformed cookies."},
      {R"({"type": "sessionSync", "service": "youtube", "cookies": "x", "browser": "a\\b"})", "BAD_REQUEST",
       "Malformed browser."},
      {R"({"type": "codecOptions", "vCodec": "123456789012345678901234567890123"})", "BAD_REQUEST",
       "Malformed vCodec."},
      {R"({"type": "codecOptions", "aCodec": "a\\c"})", "BAD_REQUEST", "Malformed aCodec."},
      {R"({"type": "imageOptions", "container": 5})", "BAD_REQUEST", "Malformed container."},
      {R"({"type": "customPresets", "kind": "gif"})", "BAD_REQUEST", "Malformed kind."},
      {R"({"type": "saveCustomPresets", "kind": "va", "presets": []})", "BAD_REQUEST", "Malformed presets."},
      {R"({"type": "saveCustomPresets", "kind": "va", "presets": {"a\tb": {}}})", "BAD_REQUEST",
       "Malformed preset name."},
      {R"({"type": "saveCustomPreset", "kind": "va", "name": "   "})", "BAD_REQUEST", "Malformed preset name."},
      {R"({"type": "saveCustomPreset", "kind": "va", "name": "x", "settings": {"vCrf": true}})", "INVALID_SETTINGS",
       "vCrf must be a number."},
      {R"({"type": "authConnect", "service": "YouTube"})", "BAD_REQUEST", "Unknown service."},
      {R"({"type": "setSettings", "patch": {}})", "BAD_REQUEST", "Malformed patch."},
      {R"({"type": "setSettings", "patch": {"defaultOutput": "x", "foo": 1}})", "BAD_REQUEST", "Unknown setting: foo"},
      {R"({"type": "setSettings", "patch": {"minimizeToTray": 1}})", "BAD_REQUEST",
       "Malformed value for minimizeToTray."},
      {R"({"type": "setSettings", "patch": {"extPrefsAt": true}})", "BAD_REQUEST", "Malformed value for extPrefsAt."},
      {R"({"type": "setSettings", "patch": {"extPrefsAt": 1.0}})", "BAD_REQUEST", "Malformed value for extPrefsAt."},
      {R"({"type": "setSettings", "patch": {"defaultOutput": "/a\" --exec x"}})", "BAD_REQUEST",
       "Malformed value for defaultOutput."},
      {R"({"type": "setAutoDetectMediaType", "value": 1})", "BAD_REQUEST", "Malformed value."},
      {R"({"type": "showApp", "tab": "settings"})", "BAD_REQUEST", "Malformed tab."},
      {R"({"type": "queueControl", "action": "stop"})", "BAD_REQUEST", "Malformed queue action."},
      {R"({"type": "probeGallery"})", "INVALID_URL", "Missing url."},
      {R"({"type": "probePlaylist", "url": "  "})", "INVALID_URL", "Missing url."},
      {R"({"type": "probePlaylist", "url": "https://e.com/a b"})", "INVALID_URL",
       "URL contains a quote, whitespace or control character."},
      {R"({"type": "probePlaylist", "url": "https://e.com/a\u00a0b"})", "INVALID_URL",
       "URL contains a quote, whitespace or control character."},
      {R"({"type": "probePlaylist", "url": "https://e.com/\"x"})", "INVALID_URL",
       "URL contains a quote, whitespace or control character."},
      {R"({"type": "probePlaylist", "url": "https://e.com/a\u007fb"})", "INVALID_URL",
       "URL contains a quote, whitespace or control character."},
      {R"({"type": "probeGallery", "url": "ftp://e.com/x"})", "INVALID_URL",
       "Only http:// and https:// URLs are accepted."},
      {R"({"type": "probeGallery", "url": "e.com/x"})", "INVALID_URL", "Only http:// and https:// URLs are accepted."},
      {R"({"type": "probeGallery", "url": "https://e.com", "cookies": 5})", "BAD_REQUEST", "Malformed cookies."},
  };
  for (const auto& c : cases) {
    // All rows share the same assertions, so the request text is what tells a failing row apart.
    SCOPED_TRACE(c.request);
    RuleResult r = validate_extension_job(parse(c.request));
    // Leaves the whole test at the first request wrongly accepted, since r.error would then hold
    // no refusal to compare. Later rows do not run.
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(text_of(r.error), text_of(Json{{"ok", false}, {"code", c.code}, {"message", c.message}}));
  }
  Json too_long{{"type", "probeGallery"}, {"url", long_url}};
  EXPECT_EQ(validate_extension_job(too_long).error["message"], "URL is too long.");
  Json presets{{"type", "saveCustomPresets"}, {"kind", "va"}, {"presets", Json::object()}};
  // Builds p0 to p500, which is 501 presets and one too many. Erasing p0 below leaves 500, which
  // is accepted, so the limit is on the count of entries.
  for (int i = 0; i < 501; ++i) presets["presets"]["p" + std::to_string(i)] = Json::object();
  EXPECT_EQ(validate_extension_job(presets).error["message"], "Malformed presets.");
  presets["presets"].erase("p0");
  EXPECT_FALSE(validate_extension_job(presets).failed());
  // The name is 64 letters between two spaces, 66 characters in all. It is refused although
  // trimming would leave 64.
  Json name_65{{"type", "saveCustomPreset"}, {"kind", "va"}, {"name", " " + long_preset.substr(1) + " "}};
  EXPECT_EQ(validate_extension_job(name_65).error["message"], "Malformed preset name.");
  // Each length bound on both of its sides.
  Json id_65{{"type", "openHistoryFile"}, {"id", std::string(65, 'i')}};
  EXPECT_EQ(validate_extension_job(id_65).error["message"], "Malformed id.");
  id_65["id"] = std::string(64, 'i');
  EXPECT_FALSE(validate_extension_job(id_65).failed());
  // The bound is taken from the validator's own constant, so changing it does not break this
  // check. A value that is too long gets its own message, distinct from the one for a malformed
  // value.
  Json text_over{{"type", "setSettings"}, {"patch", {{"defaultOutput", std::string(kSharedSettingTextMax + 1, 'o')}}}};
  EXPECT_EQ(validate_extension_job(text_over).error["message"], "Value too long for defaultOutput.");
  text_over["patch"]["defaultOutput"] = std::string(kSharedSettingTextMax, 'o');
  EXPECT_FALSE(validate_extension_job(text_over).failed());
}

// One request and the message the rest of the program receives in its place.
struct Accepted {
  const char* request;
  const char* message;  // the validated message, JSON text
};

TEST(ExtensionValidation, RebuildsEachTypeFromItsNamedMembers) {
  // Members a type does not name are dropped, and missing ones get defaults: mode "folder",
  // settings {}, tab null. Leniency varies by member: keepExisting "yes" becomes false instead of
  // a refusal, and a null vCodec is left out. Session cookies keep their trailing line break,
  // while blank cookies of probeGallery become null. Preset names are trimmed before they are
  // stored, so " A" and "A" are one entry: the later settings win, in the place of the first.
  // sessionSync lowers the case of its service, whereas authConnect refuses "YouTube" in the table
  // above.
  const Accepted cases[] = {
      {R"({"type": "ping", "url": "x", "extra": 1})", R"({"type":"ping"})"},
      {R"({"type": "openHistoryFile", "id": "  abc  "})", R"({"type":"openHistoryFile","id":"abc","mode":"folder"})"},
      {R"({"type": "sessionSync", "service": "YouTube", "cookies": "c\tv\r\n", "browser": ""})",
       R"({"type":"sessionSync","service":"youtube","cookies":"c\tv\r\n","browser":""})"},
      {R"({"type": "codecOptions", "vCodec": null, "aCodec": "aac", "x": 1})",
       R"({"type":"codecOptions","aCodec":"aac"})"},
      {R"({"type": "saveModeSnapshot", "mode": "a"})", R"({"type":"saveModeSnapshot","mode":"a","settings":{}})"},
      {R"({"type": "saveCustomPresets", "kind": "va", "presets": {" A": {"vCrf": 1}, "B": {}, "A": {"vCrf": 2}}})",
       R"({"type":"saveCustomPresets","kind":"va","presets":{"A":{"vCrf":2},"B":{}}})"},
      {R"({"type": "saveCustomPreset", "kind": "image", "name": " Mine ", "keepExisting": "yes"})",
       R"({"type":"saveCustomPreset","kind":"image","name":"Mine","settings":{},"keepExisting":false})"},
      {R"({"type": "setSettings", "patch": {"extPrefsAt": 17, "minimizeToTray": false}})",
       R"({"type":"setSettings","patch":{"extPrefsAt":17,"minimizeToTray":false}})"},
      {R"({"type": "showApp"})", R"({"type":"showApp","tab":null})"},
      {R"({"type": "authVerify", "service": "vimeo"})", R"({"type":"authVerify","service":"vimeo"})"},
      {R"({"type": "probeGallery", "url": "  HTTPS://e.com/it's\\x  ", "cookies": " \n"})",
       R"({"type":"probeGallery","url":"HTTPS://e.com/it's\\x","cookies":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    RuleResult r = validate_extension_job(parse(c.request));
    // Prints the refusal if there is one, which names the rule that was hit.
    ASSERT_FALSE(r.failed()) << r.error.dump();
    EXPECT_EQ(text_of(r.value), c.message);
  }
  // 14 characters of prefix and 2034 letters make 2048, the longest URL accepted. The spaces added
  // below bring the raw text to 2050, so the length must be measured after trimming: 2049
  // characters without spaces are refused above.
  std::string url_2048 = "https://e.com/" + std::string(2034, 'a');
  EXPECT_FALSE(validate_extension_job(Json{{"type", "probeGallery"}, {"url", " " + url_2048 + " "}}).failed());
}

TEST(ExtensionValidation, EchoOfAnUnknownTypeIsCut) {
  // The type comes from the sender, so its echo has to be bounded: 5000 characters in, fewer than
  // 300 out, with "..." marking the cut.
  Json request{{"type", std::string(5000, 'x')}};
  std::string message = validate_extension_job(request).error["message"];
  EXPECT_LT(message.size(), 300u);
  EXPECT_TRUE(message.ends_with("..."));
  // The bytes c2 85 are the UTF-8 form of U+0085, one control character, so it is written as the
  // single escape \x85 and not as two. Hex escapes in the C++ literal end at z, which is no hex
  // digit.
  EXPECT_EQ(python_literal(Json("a\x01\xc2\x85z")), "'a\\x01\\x85z'");
  // Above 0xff the escape takes four digits: the three bytes e2 80 a8 are U+2028, a line separator
  // that would otherwise split the message.
  EXPECT_EQ(python_literal(Json("\xe2\x80\xa8")), "'\\u2028'");
}

}  // namespace
}  // namespace vesk

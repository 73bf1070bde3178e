/*
 * Checks how an enqueue request from the extension is turned into a job record or refused. A
 * helper adds members to a minimal valid request, the validator runs on it, and the test looks at
 * either the rebuilt value or the error's code and message. The tables separate members whose bad
 * values are quietly replaced from members whose bad values refuse the whole request.
 */
#include <gtest/gtest.h>

#include "app/core/json_parse.h"
#include "app/extension/message_validation.h"

namespace vesk {
namespace {

// Members in extra replace those of the base request, so {"url": null} tests a request without a
// usable address.
Json enqueue(Json extra) {
  Json request{{"type", "enqueue"}, {"url", "https://e.com/v"}};
  for (auto& [k, v] : extra.items()) request[k] = v;
  return request;
}

TEST(EnqueueValidation, BareRequestGivesTheFifteenMembers) {
  RuleResult r = validate_extension_job(enqueue(Json::object()));
  ASSERT_FALSE(r.failed());
  // The whole text is compared, so this fixes the order of the members as well as their defaults.
  EXPECT_EQ(r.value.dump(),
            R"({"type":"enqueue","url":"https://e.com/v","presetId":null,"settings":{},"settingsByMode":null,)"
            R"("cookies":null,"title":null,"expandPlaylist":false,"expandGallery":false,"batchIndex":null,)"
            R"("batchTotal":null,"mediaFallback":false,"mediaKind":null,"selection":null,"noStart":false})");
}

struct Member {
  const char* extra;   // members added to the request, JSON text
  const char* key;     // the member of the record looked at
  const char* result;  // its value, JSON text
};

TEST(EnqueueValidation, MembersThatNeverRefuse) {
  const std::string title_400(400, 't');
  // Titles are cleaned, not refused: double quotes become single ones, a backslash becomes a
  // slash, and the newline and tab together become one space. Flags go by truthiness, so the text
  // "false" gives true while 0 and [] give false. A batchIndex must be a whole number from 1 up:
  // 0, true and 2.5 become null.
  const Member cases[] = {
      {R"({"presetId": "  p1  "})", "presetId", R"("p1")"},
      {R"({"title": "  say \"hi\" a\\b\n\tend  "})", "title", R"("say 'hi' a/b end")"},
      {R"({"title": "\u0001\u0002"})", "title", "null"},
      {R"({"title": 5})", "title", "null"},
      {R"({"title": "a\u2028</script>"})", "title", R"("a\u2028</script>")"},
      {R"({"expandPlaylist": "false"})", "expandPlaylist", "true"},
      {R"({"expandPlaylist": 0})", "expandPlaylist", "false"},
      {R"({"expandGallery": []})", "expandGallery", "false"},
      {R"({"mediaFallback": {"a": 1}})", "mediaFallback", "true"},
      {R"({"batchIndex": 0})", "batchIndex", "null"},
      {R"({"batchIndex": 1})", "batchIndex", "1"},
      {R"({"batchIndex": true})", "batchIndex", "null"},
      {R"({"batchIndex": 2.5})", "batchIndex", "null"},
      {R"({"batchIndex": 5, "batchTotal": 3})", "batchTotal", "3"},
      {R"({"mediaKind": "Video"})", "mediaKind", "null"},
      {R"({"mediaKind": "audio"})", "mediaKind", R"("audio")"},
      {R"({"selection": null})", "selection", "null"},
      {R"({"selection": "all"})", "selection", R"("all")"},
      {R"({"cookies": "  "})", "cookies", "null"},
      {R"({"settingsByMode": {"v": {"vCodec": "x"}, "gif": {}}})", "settingsByMode", R"({"v":{"vCodec":"x"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    RuleResult r = validate_extension_job(enqueue(parse_json_exact(c.extra)));
    ASSERT_FALSE(r.failed()) << r.error.dump();
    // Parsing and dumping the expected text puts it in the same form as the result, so spacing and
    // escapes in the table do not matter.
    std::string expected = parse_json_exact(c.result).dump();
    EXPECT_EQ(r.value[c.key].dump(), expected);
  }
  // A title of 400 characters is cut to its first 300 and the request still passes.
  RuleResult long_title = validate_extension_job(enqueue(Json{{"title", std::string(400, 't')}}));
  EXPECT_EQ(long_title.value["title"], std::string(300, 't'));
}

struct Refused {
  const char* extra;
  const char* code;
  const char* message;
};

TEST(EnqueueValidation, RefusalsInTheirOrder) {
  // Some rows pin the order of the checks: vCrf 99 together with a bad selection reports the
  // settings. A null noStart is refused, whereas a null selection is accepted in the table above.
  const Refused cases[] = {
      {R"({"url": null, "presetId": "ok"})", "INVALID_URL", "Missing url."},
      {R"({"presetId": ""})", "INVALID_PRESET", "Malformed presetId."},
      {R"({"presetId": "   "})", "INVALID_PRESET", "Malformed presetId."},
      {R"({"presetId": 5})", "INVALID_PRESET", "Malformed presetId."},
      {R"({"presetId": "a\"b"})", "INVALID_PRESET", "Malformed presetId."},
      {R"({"presetId": "a\\b"})", "INVALID_PRESET", "Malformed presetId."},
      {R"({"settings": {"vCrf": 99}, "selection": "none"})", "INVALID_SETTINGS", "vCrf out of range."},
      {R"({"settingsByMode": []})", "INVALID_SETTINGS", "settingsByMode must be an object."},
      {R"({"cookies": 7})", "BAD_REQUEST", "Malformed cookies."},
      {R"({"selection": "none"})", "BAD_REQUEST", "Malformed selection."},
      {R"({"noStart": null})", "BAD_REQUEST", "Malformed noStart."},
      {R"({"noStart": 1})", "BAD_REQUEST", "Malformed noStart."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    RuleResult r = validate_extension_job(enqueue(parse_json_exact(c.extra)));
    // Stops at the first request that is wrongly accepted, since there would be no error to read
    // from it.
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.error["code"], c.code);
    EXPECT_EQ(r.error["message"], c.message);
  }
  // The limit of 64 applies after trimming: four added spaces make 68 characters and still pass,
  // while 65 letters are refused.
  std::string id_64(64, 'i');
  EXPECT_EQ(validate_extension_job(enqueue(Json{{"presetId", "  " + id_64 + "  "}})).value["presetId"], id_64);
  EXPECT_TRUE(validate_extension_job(enqueue(Json{{"presetId", id_64 + "i"}})).failed());
}

}  // namespace
}  // namespace vesk

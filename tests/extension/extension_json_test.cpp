#include "app/extension/extension_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/core/json_forms.h"
#include "app/extension/extension_frame.h"

namespace vesk {
namespace {

// The literals and numbers standard JSON cannot hold, read as their values.
TEST(ExtensionJson, ReadsTheNumbersJsonCannotHold) {
  std::string digits400 = "1" + std::string(399, '7');
  Json v = parse_extension_json(R"({"a": NaN, "b": Infinity, "c": -Infinity, "d": 1e999, "e": -1e999, "f": )" +
                                digits400 + R"(, "g": [NaN, -)" + digits400 + R"(], "h": 1.5, "i": 7})");
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_EQ(v["b"].get<double>(), INFINITY);
  EXPECT_EQ(v["c"].get<double>(), -INFINITY);
  EXPECT_EQ(v["d"].get<double>(), INFINITY);
  EXPECT_EQ(v["e"].get<double>(), -INFINITY);
  EXPECT_EQ(big_integer_digits(v["f"]), digits400);
  EXPECT_TRUE(std::isnan(v["g"][0].get<double>()));
  EXPECT_EQ(big_integer_digits(v["g"][1]), "-" + digits400);
  EXPECT_EQ(v["h"], 1.5);
  EXPECT_EQ(v["i"], 7);
  // Every digit counts as one, the zero too.
  std::string zeros400 = "1" + std::string(399, '0');
  Json z = parse_extension_json(R"({"j": )" + zeros400 + R"(, "k": 0.05e9990, "l": 0})");
  EXPECT_EQ(big_integer_digits(z["j"]), zeros400);
  EXPECT_EQ(z["k"].get<double>(), INFINITY);
  EXPECT_EQ(z["l"], 0);
  // The socket's request bodies are read this way.
  std::optional<Json> request = parse_request_body(R"({"type": "ping", "n": -Infinity, "m": 1e999})");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["m"].get<double>(), INFINITY);
}

// Inside strings the same letters stay text, and what is not JSON still fails.
TEST(ExtensionJson, StringsStayTextAndBrokenDocumentsFail) {
  Json v = parse_extension_json(R"(["NaN", "Infinity \" NaN", "1e999"])");
  EXPECT_EQ(v, Json::array({"NaN", "Infinity \" NaN", "1e999"}));
  // A text shaped like the reader's own placeholders stays a text.
  EXPECT_EQ(parse_extension_json(R"("\u0001vesk-literal-0")"), "\x01vesk-literal-0");
  for (const char* bad : {"nan", "-NaN", "[Infinity", "{\"a\": 1e}", "NaNNaN", "+1"})
    EXPECT_THROW(parse_extension_json(bad), Json::parse_error) << bad;
}

// The nesting cap counts brackets outside strings only, and a string ends
// only at a quote no backslash escapes: brackets after an escaped quote are
// text, and an escaped backslash before a quote does end the string.
TEST(ExtensionJson, TheNestingCapSkipsEscapesInsideStrings) {
  std::string deep(kExtensionMaxJsonDepth + 10, '[');
  std::string closing(kExtensionMaxJsonDepth + 10, ']');
  std::string many_shallow;  // more brackets than the cap, none deeper than two
  for (int i = 0; i < kExtensionMaxJsonDepth; ++i) many_shallow += "[], ";
  struct Case {
    std::string body;
    bool read;
  };
  const Case cases[] = {
      {R"({"type": "ping", "note": "\")" + deep + R"("})", true},
      {R"({"type": "ping", "note": "\\\")" + deep + R"("})", true},
      {R"({"type": "ping", "note": "\\", "deep": )" + deep + closing + "}", false},
      {R"({"type": "ping", "deep": )" + std::string(kExtensionMaxJsonDepth - 1, '[') +
           std::string(kExtensionMaxJsonDepth - 1, ']') + "}",
       true},
      {R"({"type": "ping", "deep": )" + std::string(kExtensionMaxJsonDepth, '[') +
           std::string(kExtensionMaxJsonDepth, ']') + "}",
       false},
      {R"({"type": "ping", "list": [)" + many_shallow + "[]]}", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_request_body(c.body).has_value(), c.read) << c.body.substr(0, 40);
}

// The frame's length: four bytes, least significant first, every one of them used.
TEST(ExtensionFrame, TheLengthIsFourLittleEndianBytes) {
  EXPECT_EQ(frame_length_bytes(0x01020304u), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(frame_length_bytes(0), std::string(4, '\0'));
  EXPECT_EQ(frame_length_bytes(0xFFFFFFFFu), std::string(4, '\xFF'));
  for (std::uint32_t length : {0u, 1u, 255u, 256u, 65536u, kExtensionMaxMessageBytes, 0x01000000u, 0xFFFFFFFFu})
    EXPECT_EQ(frame_length_of(frame_length_bytes(length)), length) << length;
  EXPECT_EQ(encode_frame("{}"), std::string("\x02\0\0\0{}", 6));
}

}  // namespace
}  // namespace vesk

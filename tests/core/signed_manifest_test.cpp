#include "app/core/signed_manifest.h"

#include <gtest/gtest.h>

#include "app/core/base64.h"
#include "app/core/json_forms.h"
#include "tests/support/test_signing.h"

namespace vesk {
namespace {

using test::TestSigningKey;

Json sample_payload() {
  return *parse_json_document(R"({"version": "1.2.3", "notes": "Café ☕ — 😀", "appimage": {"url": "https://dl/x",
                          "sha256": "ab", "size": 123456789012345678901234567890}, "list": [1, 2.5, true, null]})");
}

std::string as_text(const Json& doc) { return to_indented_json(doc); }

TEST(Base64, StrictAndLenientRules) {
  struct Case {
    const char* text;
    std::optional<std::string> strict;
    std::optional<std::string> lenient;
  };
  // clang-format off
  const Case cases[] = {
      {"", "", ""},
      {"QUJD", "ABC", "ABC"},
      {"QUI=", "AB", "AB"},
      {"QQ==", "A", "A"},
      {"QUI", std::nullopt, std::nullopt},          // padding missing
      {"QQ=", std::nullopt, std::nullopt},          // padding short
      {"Q", std::nullopt, std::nullopt},            // one data character too many
      {"QU JD", std::nullopt, "ABC"},               // blank inside
      {"QUJD\n", std::nullopt, "ABC"},              // line break
      {"QU=I", std::nullopt, std::nullopt},         // padding inside, then too few
      {"QQ==QUJD", std::nullopt, "A"},              // data after the padding
      {"QQ===", std::nullopt, "A"},                 // a pad too many
      {"-_-_", std::nullopt, ""},                   // URL-safe alphabet
      {"Q\xC3\xA9UJD", std::nullopt, std::nullopt},  // not ASCII
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_strict(c.text), c.strict) << "strict " << c.text;
    EXPECT_EQ(decode_base64_lenient(c.text), c.lenient) << "lenient " << c.text;
  }
  for (std::string bytes : {"", "A", "AB", "ABC", "ABCD", "\xff\x00\xfe"}) {
    std::string text = encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decode_base64_strict(text), bytes) << text;
  }
  EXPECT_EQ(encode_base64("AB"), "QUI=");
}

// Code units as bytes, `unit` bytes each, little or big end first.
std::string units_as_bytes(std::u32string_view units, int unit, bool little) {
  std::string out;
  for (char32_t u : units) {
    for (int k = 0; k < unit; ++k) {
      int shift = 8 * (little ? k : unit - 1 - k);
      out += static_cast<char>((u >> shift) & 0xFF);
    }
  }
  return out;
}

TEST(JsonDocument, EncodingsByteOrderMarksAndDuplicates) {
  std::string utf16le, utf16be, utf32le;
  for (char c : std::string(R"({"a": 1})")) {
    utf16le += std::string(1, c) + std::string(1, '\0');
    utf16be += std::string(1, '\0') + std::string(1, c);
    utf32le += std::string(1, c) + std::string(3, '\0');
  }
  const std::u32string document = U"{\"a\": 1}";
  // U+1F600 as the UTF-16 pair D83D DE00, and alone or out of range.
  const std::u32string pair = U"{\"a\": 1, \"e\": \"\xD83D\xDE00\"}";
  const std::u32string lone = U"{\"a\": 1, \"e\": \"\xD83D\"}";
  const std::u32string beyond = U"{\"a\": 1, \"e\": \"\x110000\"}";
  // The first and last pairs, pairs between units above the surrogates, and
  // a high surrogate before U+E000 (no pair).
  const std::u32string first_pair = U"{\"a\": 1, \"e\": \"\xD800\xDC00\"}";
  const std::u32string last_pair = U"{\"a\": 1, \"e\": \"\xDBFF\xDFFF\"}";
  const std::u32string between = U"{\"a\": 1, \"e\": \"\xE000\xD83D\xDE00\xE000\"}";
  const std::u32string high_before_e000 = U"{\"a\": 1, \"e\": \"\xD800\xE000\"}";
  struct Case {
    const char* what;
    std::string body;
    bool readable;
  };
  const Case cases[] = {
      {"utf-8", R"({"a": 1})", true},
      {"utf-8 with BOM", "\xEF\xBB\xBF{\"a\": 1}", true},
      {"utf-16-le", utf16le, true},
      {"utf-16-be", utf16be, true},
      {"utf-16 with BOM", "\xFF\xFE" + utf16le, true},
      {"utf-32-le", utf32le, true},
      {"utf-32-be", units_as_bytes(document, 4, false), true},
      {"utf-32-le with BOM", "\xFF\xFE" + std::string(2, '\0') + utf32le, true},
      {"utf-32-be with BOM", std::string(2, '\0') + "\xFE\xFF" + units_as_bytes(document, 4, false), true},
      {"utf-16-be with BOM", "\xFE\xFF" + utf16be, true},
      {"utf-16-le with a surrogate pair", units_as_bytes(pair, 2, true), true},
      {"utf-16-be with a surrogate pair", units_as_bytes(pair, 2, false), true},
      {"utf-16 with a lone surrogate", units_as_bytes(lone, 2, true), false},
      {"utf-16 with the first pair", units_as_bytes(first_pair, 2, true), true},
      {"utf-16 with the last pair", units_as_bytes(last_pair, 2, false), true},
      {"utf-16 with a pair between U+E000s", units_as_bytes(between, 2, true), true},
      {"utf-16 with a high surrogate before U+E000", units_as_bytes(high_before_e000, 2, true), false},
      {"utf-32 with a surrogate pair", units_as_bytes(pair, 4, true), false},
      {"utf-32 beyond U+10FFFF", units_as_bytes(beyond, 4, true), false},
      // 0x410000 would be written as U+10000's bytes if its high bits were let through.
      {"utf-32 0x410000", units_as_bytes(U"{\"a\": 1, \"e\": \"\x410000\"}", 4, true), false},
      {"utf-16 cut in a unit", utf16le.substr(0, utf16le.size() - 1), false},
      {"two documents", R"({"a": 1} {"a": 2})", false},
      {"a NUL byte and garbage after", std::string("{\"a\": 1}\0garbage", 16), false},
      {"a NUL byte at the end", std::string("{\"a\": 1}\0", 9), false},
      {"truncated", R"({"a": )", false},
      {"bad utf-8", "{\"a\": \"\xFF\"}", false},
  };
  for (const auto& c : cases) {
    std::optional<Json> v = parse_json_document(c.body);
    EXPECT_EQ(v.has_value(), c.readable) << c.what;
    if (v) {
      EXPECT_EQ((*v)["a"], 1) << c.what;
    }
  }
  EXPECT_EQ((*parse_json_document(R"({"a": 1, "b": 0, "a": 3})"))["a"], 3);
  auto member_e = [](const std::u32string& document) {
    std::optional<Json> v = parse_json_document(units_as_bytes(document, 2, true));
    return v ? v->value("e", Json()) : Json();
  };
  EXPECT_EQ(member_e(pair), "\U0001F600");
  EXPECT_EQ(member_e(first_pair), "\U00010000");
  EXPECT_EQ(member_e(last_pair), "\U0010FFFF");
  EXPECT_EQ(member_e(between), "\uE000\U0001F600\uE000");
  // Short documents: the encoding is told from the zero bytes they hold.
  struct Short {
    std::string body;
    int value;
  };
  // clang-format off
  const Short shorts[] = {
      {"7", 7}, {"12", 12}, {std::string("7\0", 2), 7}, {std::string("\0" "7", 2), 7}, {"123", 123},
      {std::string("1\0" "2\0", 4), 12}, {std::string("\0" "1\0" "2", 4), 12}, {std::string("7\0\0\0", 4), 7},
      {std::string("\0\0\0" "7", 4), 7}, {"1234", 1234}, {"12345", 12345},
  };
  // clang-format on
  for (const Short& c : shorts) EXPECT_EQ(parse_json_document(c.body), Json(c.value)) << c.body.size() << " bytes";
  // UTF-16 whose second unit ends in a zero byte (U+0100) is still UTF-16.
  EXPECT_EQ(parse_json_document(units_as_bytes(U"\"\x100\"", 2, true)), Json("\u0100"));
}

TEST(SignedManifest, VerifiedPayloadSurvivesReformatting) {
  TestSigningKey key;
  Json doc = key.signed_document(sample_payload());
  std::string compact = R"({"signature":")" + doc["signature"].get<std::string>() + R"(","payload":)" +
                        to_indented_json(sample_payload()) + "}";
  std::string escaped = to_page_json(doc);  // non-ASCII as \u escapes, other spacing
  std::string slashes = as_text(doc);
  for (size_t at = slashes.find("https://"); at != std::string::npos; at = slashes.find("//dl", at + 1))
    slashes.replace(slashes.find("//", at), 2, "\\/\\/");
  for (const std::string& body : {as_text(doc), compact, escaped, slashes}) {
    std::optional<Json> payload = parse_signed_latest(body, key.public_key_b64());
    ASSERT_TRUE(payload) << body;
    EXPECT_EQ((*payload)["version"], "1.2.3");
    EXPECT_EQ(big_integer_digits((*payload)["appimage"]["size"]), "123456789012345678901234567890");
  }
  // Members beside payload and signature are not covered.
  Json extra = doc;
  extra["comment"] = "anything";
  EXPECT_TRUE(parse_signed_latest(as_text(extra), key.public_key_b64()));
}

TEST(SignedManifest, EveryAlterationGivesNothing) {
  TestSigningKey key, other;
  Json doc = key.signed_document(sample_payload());
  std::string sig = doc["signature"];
  auto with = [&](auto change) {
    Json d = doc;
    change(d);
    return as_text(d);
  };
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"changed value", with([](Json& d) { d["payload"]["version"] = "1.2.4"; })},
      {"added member deep", with([](Json& d) { d["payload"]["appimage"]["x"] = 1; })},
      {"removed member", with([](Json& d) { d["payload"].erase("notes"); })},
      {"big integer changed", with([](Json& d) { d["payload"]["appimage"]["size"] = 1; })},
      {"signature split", with([&](Json& d) { d["signature"] = sig.substr(0, 40) + "\n" + sig.substr(40); })},
      {"signature with a blank", with([&](Json& d) { d["signature"] = " " + sig; })},
      {"signature url-safe", with([&](Json& d) {
         std::string s = sig;
         for (char& c : s) c = c == '+' ? '-' : (c == '/' ? '_' : c);
         d["signature"] = s == sig ? "-" + s.substr(1) : s;
       })},
      {"signature without padding", with([&](Json& d) { d["signature"] = sig.substr(0, sig.find('=')); })},
      {"signature empty", with([](Json& d) { d["signature"] = ""; })},
      {"signature not a string", with([](Json& d) { d["signature"] = 5; })},
      {"no signature", with([](Json& d) { d.erase("signature"); })},
      {"no payload", with([](Json& d) { d.erase("payload"); })},
      {"payload an array", as_text(key.signed_document(Json::array({1, 2})))},
      {"payload a string", as_text(key.signed_document("text"))},
      {"top level an array", "[" + as_text(doc) + "]"},
      {"not JSON", "not json"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_signed_latest(c.body, key.public_key_b64())) << c.what;
  EXPECT_FALSE(parse_signed_latest(as_text(doc), other.public_key_b64())) << "other key";
}

TEST(SignedManifest, KeyTextRules) {
  TestSigningKey key;
  std::string body = as_text(key.signed_document(sample_payload()));
  std::string pub = key.public_key_b64();
  EXPECT_TRUE(parse_signed_latest(body, pub.substr(0, 20) + " \n" + pub.substr(20)));  // skipped characters
  EXPECT_FALSE(parse_signed_latest(body, pub.substr(0, pub.size() - 1)));              // padding wrong
  std::string raw = *decode_base64_strict(pub);
  EXPECT_FALSE(parse_signed_latest(body, encode_base64(raw.substr(0, 31))));
  EXPECT_FALSE(parse_signed_latest(body, encode_base64(raw + "x")));
  EXPECT_FALSE(parse_signed_latest(body, ""));
}

TEST(SignedManifest, RepeatedMemberIsVerifiedWithItsLastValue) {
  TestSigningKey key;
  Json payload = Json::parse(R"({"a": 2})");
  std::string sig = key.signed_document(payload)["signature"];
  std::string body = R"({"payload": {"a": 1, "a": 2}, "signature": ")" + sig + "\"}";
  std::optional<Json> got = parse_signed_latest(body, key.public_key_b64());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, payload);
}

}  // namespace
}  // namespace vesk

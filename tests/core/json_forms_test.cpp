/*
 * Pins down the text that each JSON writer produces: the page form, the indented form and the
 * canonical form, together with the float formatting. The same values go through several writers
 * where the forms differ, so the differences in escaping, spacing and failure are visible side by
 * side. Expected texts are compared in full, so a changed space or escape fails a test.
 */
#include "app/core/json_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vesk {
namespace {

// The page form keeps insertion order, so "z" stays ahead of "a"; the canonical form would sort
// them.
TEST(JsonForms, PageFormSeparatorsOrderAndEscapes) {
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({true, false, nullptr});
  v["é"] = "café 😀";
  EXPECT_EQ(to_page_json(v), R"({"z": 1, "a": [true, false, null], "\u00e9": "caf\u00e9 \ud83d\ude00"})");
}

TEST(JsonForms, PageFormProgressExample) {
  Json args = Json::array({9.0, "2.00MiB/s", "00:05"});
  EXPECT_EQ(to_page_json(args), R"([9.0, "2.00MiB/s", "00:05"])");
}

TEST(JsonForms, NonFiniteNumbers) {
  Json v =
      Json::array({std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()});
  EXPECT_EQ(to_page_json(v), "[NaN, Infinity, -Infinity]");
  EXPECT_EQ(to_indented_json(v), "[\n  NaN,\n  Infinity,\n  -Infinity\n]");
  // Canonical text refuses these values outright, while the other two forms write them as bare
  // words.
  EXPECT_THROW(to_canonical_json(v), JsonFormError);
}

TEST(JsonForms, ControlCharactersAndDel) {
  Json s = std::string("a\"b\\c\n\r\t\b\f\x01\x7f/");
  EXPECT_EQ(to_page_json(s), "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\x7f/\"");
  EXPECT_EQ(to_canonical_json(s), "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u007f/\"");
}

TEST(JsonForms, InvalidUtf8BytesNeverThrow) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would be
  // read as one escape.
  Json s = std::string(
      "a\xff"
      "b");
  // The page form maps the stray byte to a lone surrogate, 0xDC00 + 0xFF = 0xDCFF, which keeps its
  // value; the indented form replaces it with U+FFFD, and the value is lost.
  EXPECT_EQ(to_page_json(s), "\"a\\udcffb\"");
  EXPECT_EQ(to_indented_json(s),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonForms, IndentedLayout) {
  Json v = Json::object();
  v["name"] = "é";
  v["list"] = Json::array({1, 2});
  v["empty"] = Json::object();
  v["none"] = Json::array();
  EXPECT_EQ(to_indented_json(v),
            "{\n  \"name\": \"\xC3\xA9\",\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": {},\n  \"none\": []\n}");
}

TEST(JsonForms, CanonicalSortsKeysByCodePointAtEveryLevel) {
  // Upper case sorts first by code point: "B" is 0x42, "a" 0x61 and "é" 0xE9. Objects inside
  // arrays are sorted too.
  Json v = Json::parse(R"({"b": {"z": 1, "a": [3, {"y": 1, "x": 2}]}, "a": "\u00e9", "B": null, "é": 1})");
  EXPECT_EQ(to_canonical_json(v), R"({"B":null,"a":"\u00e9","b":{"a":[3,{"x":2,"y":1}],"z":1},"\u00e9":1})");
}

// The exponent form starts below 0.0001 and at 1e16, and its exponent has at least two digits, as
// in 1e-05.
TEST(JsonForms, ShortestRoundTripFloats) {
  struct Case {
    double value;
    const char* text;
  };
  // clang-format off
  const Case cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},         {1.0, "1.0"},
      {9.0, "9.0"},          {100.0, "100.0"},       {0.1, "0.1"},
      {0.0001, "0.0001"},    {0.00001, "1e-05"},     {1.5e-05, "1.5e-05"},
      {123.456, "123.456"},  {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {1.2345e16, "1.2345e+16"}, {-2.5, "-2.5"},     {1e300, "1e+300"},
      {5e-324, "5e-324"},    {0.30000000000000004, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // Non-finite values have no JSON number; their text form, never an exception.
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(JsonForms, IntegersStayIntegers) {
  Json v = Json::array({0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()});
  EXPECT_EQ(to_page_json(v), "[0, -1, -9223372036854775808, 18446744073709551615]");
}

}  // namespace
}  // namespace vesk

// The canonical form of signed documents, checked byte for byte against a
// table and against Python's json.dumps(sort_keys, compact, ensure_ascii),
// the form the signing side uses.
#include <gtest/gtest.h>

#include "app/core/json_forms.h"
#include "app/core/signed_manifest.h"
#include "platform/process.h"

namespace vesk {
namespace {

// An unparsable body becomes a marker text, so it shows up as a failed comparison and the empty
// optional is never dereferenced.
std::string canonical_of_body(const std::string& body) {
  std::optional<Json> v = parse_json_document(body);
  if (!v) return "<unreadable>";
  return to_canonical_json(*v);
}

// Python's canonical text of each body, in one run.
std::vector<std::string> python_canonical(const std::vector<std::string>& bodies) {
  // The bodies travel as one JSON array of strings on standard input, so Python decodes twice: the
  // outer load gives back each body as text, the inner one parses that body.
  auto r = process::run_capture(
      {"python3", "-c",
       "import json,sys\n"
       "for b in json.loads(sys.stdin.read()):\n"
       "  print(json.dumps(json.loads(b), sort_keys=True, separators=(',',':'), ensure_ascii=True))"},
      std::chrono::seconds(20), Json(bodies).dump());
  // ASSERT needs a function returning void, so this only records the failure; the size check in
  // the caller stops the test if lines are missing.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  // Canonical text escapes control characters, so a raw newline can only be the one print adds,
  // and each line is one body. Anything after the last newline is dropped.
  for (size_t start = 0, nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  return lines;
}

struct Case {
  const char* body;
  const char* canonical;
};

// Floats keep a fraction up to 1e15 and take an exponent from 1e16 on. With a repeated key the
// last value wins. Keys sort by code point: U+E000 comes before the emoji U+1F600, although the
// emoji's first UTF-16 unit, d83d, is smaller than e000.
const Case kCases[] = {
    {R"({"n": 1e2})", R"({"n":100.0})"},
    {R"({"n": 1.50})", R"({"n":1.5})"},
    {R"({"n": 1e15})", R"({"n":1000000000000000.0})"},
    {R"({"n": 1e16})", R"({"n":1e+16})"},
    {R"({"n": 1.5e-5})", R"({"n":1.5e-05})"},
    {R"({"n": 0.0001})", R"({"n":0.0001})"},
    {R"({"n": 123456789012345678901234567890})", R"({"n":123456789012345678901234567890})"},
    {R"({"n": -123456789012345678901234567890})", R"({"n":-123456789012345678901234567890})"},
    {R"({"n": 18446744073709551616})", R"({"n":18446744073709551616})"},
    {R"({"n": 18446744073709551615})", R"({"n":18446744073709551615})"},
    {R"({"n": -9223372036854775809})", R"({"n":-9223372036854775809})"},
    {R"({"n": -0})", R"({"n":0})"},
    {R"({"n": -0.0})", R"({"n":-0.0})"},
    {R"({"s": "é 😀 \u007f / \/"})", R"({"s":"\u00e9 \ud83d\ude00 \u007f / /"})"},
    {R"({"a": 1, "a": 2})", R"({"a":2})"},
    {R"({"\ue000": 1, "😀": 2, "z": 3})", R"({"z":3,"\ue000":1,"\ud83d\ude00":2})"},
    {R"({"b": {"y": [3, {"k": null}], "x": true}, "a": [], "c": {}})",
     R"({"a":[],"b":{"x":true,"y":[3,{"k":null}]},"c":{}})"},
    {"{\"t\": \"tab\\t nl\\n cr\\r bs\\b ff\\f ctl\\u0001\"}", R"({"t":"tab\t nl\n cr\r bs\b ff\f ctl\u0001"})"},
};

TEST(CanonicalJson, TableOfForms) {
  for (const auto& c : kCases) EXPECT_EQ(canonical_of_body(c.body), c.canonical) << c.body;
}

TEST(CanonicalJson, SameBytesAsPythonOnEveryCase) {
  std::vector<std::string> bodies;
  for (const auto& c : kCases) bodies.emplace_back(c.body);
  std::vector<std::string> expected = python_canonical(bodies);
  // Stops here on a short result, because the loop below indexes expected by the position of the
  // body.
  ASSERT_EQ(expected.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(canonical_of_body(bodies[i]), expected[i]) << bodies[i];
}

TEST(CanonicalJson, BigIntegersKeepTheirDigitsInEveryForm) {
  // The first element has 30 digits, too many for a 64-bit integer, and the second is a plain
  // integer. Only the first has digits to hand back, so v[1] gives nullopt below.
  Json v = Json::array({big_integer("123456789012345678901234567890"), 1});
  EXPECT_EQ(to_canonical_json(v), "[123456789012345678901234567890,1]");
  EXPECT_EQ(to_page_json(v), "[123456789012345678901234567890, 1]");
  EXPECT_EQ(big_integer_digits(v[0]), "123456789012345678901234567890");
  EXPECT_EQ(big_integer_digits(v[1]), std::nullopt);
  // Other binary values still have no text form.
  EXPECT_THROW(to_canonical_json(Json::binary({1, 2, 3})), JsonFormError);
}

}  // namespace
}  // namespace vesk

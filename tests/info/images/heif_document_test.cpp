// The prober-shaped document of a HEIF photo: its colour tags under the
// names ffprobe gives each code point, and nothing for a code it does not
// name (2, "unspecified").
#include "app/info/images/heif_document.h"

#include <gtest/gtest.h>

#include "app/info/images/heif_boxes.h"
#include "app/info/images/heif_probe.h"
#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

// Runs one set of colour codes through heif_document and keeps just the colour tags of its stream.
// The path does not exist: the document is made from the facts, without opening the file.
Json colour_of(int primaries, int transfer, int matrix, bool full_range = false) {
  HeifFacts facts;
  facts.width = 64;
  facts.height = 48;
  facts.nclx = HeifNclx{primaries, transfer, matrix, full_range};
  Json stream = heif_document("/nonexistent/photo.heic", facts, std::nullopt)["streams"][0];
  Json out = Json::object();
  // A tag is copied only if present, so an unnamed code shows as a missing key and the comparison
  // with named() can tell.
  for (const char* key : {"color_primaries", "color_transfer", "color_space", "color_range"})
    if (stream.contains(key)) out[key] = stream[key];
  return out;
}

// One named colour tag beside the range, or the range alone.
Json named(const char* key, const char* name) {
  Json out = Json::object();
  if (name) out[key] = name;
  out["color_range"] = "tv";
  return out;
}

TEST(HeifDocument, ColourCodePointsByTheirProberNames) {
  const std::pair<int, const char*> primaries[] = {
      {1, "bt709"},      {4, "bt470m"}, {5, "bt470bg"},   {6, "smpte170m"}, {7, "smpte240m"},
      {8, "film"},       {9, "bt2020"}, {10, "smpte428"}, {11, "smpte431"}, {12, "smpte432"},
      {22, "jedec-p22"}, {2, nullptr},  {3, nullptr},     {13, nullptr},    {23, nullptr}};
  for (const auto& [code, name] : primaries) {
    // The other two codes are 2, which has no name, so the tag under test is the only one that can
    // appear beside the range. The two loops below do the same for their own position.
    Json got = colour_of(code, 2, 2);
    EXPECT_EQ(got, named("color_primaries", name)) << code;
  }
  const std::pair<int, const char*> transfers[] = {
      {1, "bt709"},         {4, "gamma22"},    {5, "gamma28"},    {6, "smpte170m"},     {7, "smpte240m"},
      {8, "linear"},        {9, "log100"},     {10, "log316"},    {11, "iec61966-2-4"}, {12, "bt1361e"},
      {13, "iec61966-2-1"}, {14, "bt2020-10"}, {15, "bt2020-12"}, {16, "smpte2084"},    {17, "smpte428"},
      {18, "arib-std-b67"}, {2, nullptr},      {19, nullptr}};
  for (const auto& [code, name] : transfers) {
    Json got = colour_of(2, code, 2);
    EXPECT_EQ(got, named("color_transfer", name)) << code;
  }
  // Unlike the other two lists, this one gives 0 a name, so zero must not be treated as "not set".
  const std::pair<int, const char*> matrices[] = {{0, "gbr"},
                                                  {1, "bt709"},
                                                  {4, "fcc"},
                                                  {5, "bt470bg"},
                                                  {6, "smpte170m"},
                                                  {7, "smpte240m"},
                                                  {8, "ycgco"},
                                                  {9, "bt2020nc"},
                                                  {10, "bt2020c"},
                                                  {11, "smpte2085"},
                                                  {12, "chroma-derived-nc"},
                                                  {13, "chroma-derived-c"},
                                                  {14, "ictcp"},
                                                  {2, nullptr},
                                                  {3, nullptr},
                                                  {15, nullptr}};
  for (const auto& [code, name] : matrices) {
    Json got = colour_of(2, 2, code);
    EXPECT_EQ(got, named("color_space", name)) << code;
  }
  // Three different codes at once would expose swapped fields: 13 has a name as a transfer but
  // none as primaries. Full range turns "tv" into "pc".
  EXPECT_EQ(colour_of(1, 13, 6, true), (Json{{"color_primaries", "bt709"},
                                             {"color_transfer", "iec61966-2-1"},
                                             {"color_space", "smpte170m"},
                                             {"color_range", "pc"}}));
}

// The transform of the primary item stands for its EXIF orientation; the
// document names the file and its container.
TEST(HeifDocument, TransformAsOrientationAndTheFormat) {
  HeifPrimary turned;
  turned.has_transform = true;
  // Held in degrees, where the irot box counts quarters. A quarter counter-clockwise is EXIF
  // orientation 8, and it is written as text like the other tags.
  turned.transform.rotation = 90;  // a quarter counter-clockwise
  HeifFacts facts;
  Json doc = heif_document("/nonexistent/photo.heic", facts, turned);
  EXPECT_EQ(doc["frames"][0]["tags"], (Json{{"Orientation", "8"}}));
  EXPECT_EQ(doc["format"]["filename"], "/nonexistent/photo.heic");
  EXPECT_EQ(doc["format"]["format_name"], "heif");
  // With neither an EXIF block nor a primary item the result is an empty object, not null.
  EXPECT_EQ(heif_exif_tags("", std::nullopt), Json::object());
}

// A HEIF file is told by the brands of its "ftyp" box, the major one or any compatible one.
TEST(HeifSignature, TheFileTypeBoxNamesAHeifBrand) {
  // The 16 covers size, type, major brand and minor version at four bytes each; the compatible
  // brands follow, and the size must count them for them to be looked at.
  auto ftyp = [](const std::string& major, const std::string& compatible) {
    return test::be32(uint32_t(16 + compatible.size())) + "ftyp" + major + test::be32(0) + compatible;
  };
  // An "isom" file counts as HEIF through its compatible "avif" alone. The last three rows all
  // have "heic" in their bytes, yet fail: the box ends before the minor version, the box is of
  // another type, or there is no box at all.
  const std::pair<std::string, bool> cases[] = {
      {ftyp("heic", "mif1heic"), true},
      {ftyp("mif1", ""), true},
      {ftyp("isom", "isomavif"), true},
      {ftyp("isom", "isomiso2mp41"), false},
      {ftyp("qt  ", ""), false},
      {test::be32(12) + "ftypheic" + "abcd", false},  // a box shorter than its brand fields
      {test::be32(24) + "moovheic" + std::string(12, '\0'), false},
      {"heic", false},
  };
  test::TempDir dir;
  for (const auto& [head, heif] : cases) {
    // Zeros after the header keep even the shortest row from being refused just because the file
    // is too small to read.
    test::write_file(dir / "f", head + std::string(64, '\0'));
    // The heads hold zero bytes, so they are printed escaped.
    EXPECT_EQ(has_heif_signature(dir / "f"), heif) << testing::PrintToString(head);
  }
}

}  // namespace
}  // namespace vesk

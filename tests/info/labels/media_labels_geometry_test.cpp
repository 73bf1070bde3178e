/*
 * Feeds hand-written JSON in the shape ffprobe gives to the functions for rotation, displayed
 * size, mirroring, aspect, resolution class and frame rate, and compares the results with tables.
 * No tool runs and no media is read, so odd and broken values can be tried that real files rarely
 * hold. The tests keep no shared state and can run in any order; small builders above them make
 * the side data. An empty optional in a table means that no label or value can be given, which the
 * functions must report without throwing.
 */
#include "app/info/labels/media_labels_geometry.h"

#include <gtest/gtest.h>

#include "app/info/labels/display_flip.h"
#include "app/info/labels/media_labels_frame_rate.h"

namespace vesk {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// Takes JSON and not a number, so the tables can also pass text, null and huge values.
Json display_matrix(const Json& rotation) {
  return Json::array({{{"side_data_type", "Display Matrix"}, {"rotation", rotation}}});
}

TEST(MediaInfoRotation, FirstReadableCandidateSnappedToQuarterTurns) {
  struct Case {
    Json stream;
    Json frame;
    int expected;
  };
  auto with_side_data = [](const Json& rotation) { return Json{{"side_data_list", display_matrix(rotation)}}; };
  // Angles go to the nearest quarter turn and then into 0 to 270, so -90 gives 270 and 450 gives
  // 90. Halfway values go to the even quarter: 45 is 0.5 turns and becomes 0, 135 is 1.5 and
  // becomes 180, 225 is 2.5 and also becomes 180, and 315 is 3.5, which is a full turn, or 0.
  const Case cases[] = {
      {with_side_data(-90.0), nullptr, 270},
      {with_side_data(90), nullptr, 90},
      {with_side_data(-180), nullptr, 180},
      {with_side_data(450), nullptr, 90},
      {with_side_data(45), nullptr, 0},
      {with_side_data(135), nullptr, 180},
      {with_side_data(225), nullptr, 180},
      {with_side_data(315), nullptr, 0},
      {with_side_data(360), nullptr, 0},
      {with_side_data(-45), nullptr, 0},
      {with_side_data(89.5), nullptr, 90},
      {with_side_data("-90"), nullptr, 270},
      {Json{{"tags", {{"rotate", "90"}}}}, nullptr, 90},
      {Json{{"tags", {{"rotate", "left"}}}}, nullptr, 0},
      {Json{{"tags", {{"ROTATE", "90"}}}}, nullptr, 0},  // the tag key is matched exactly
      // The stream comes first, even with 0.
      {with_side_data(0), Json{{"side_data_list", display_matrix(-90)}}, 0},
      {Json::object(), Json{{"side_data_list", display_matrix(-90)}}, 270},
      // A null or unreadable value is passed over.
      {Json{{"side_data_list", {{{"rotation", nullptr}}, {{"rotation", "x"}}, {{"rotation", 180}}}}}, nullptr, 180},
      {Json{{"side_data_list", display_matrix(nullptr)}, {"tags", {{"rotate", 270}}}}, nullptr, 270},
      {Json{{"side_data_list", display_matrix(1e300)}}, nullptr, 0},
      {nullptr, nullptr, 0},
      {Json::array({1}), "odd", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_rotation(c.stream, c.frame), c.expected) << c.stream << c.frame;
}

TEST(MediaInfoGeometry, DisplayedSizeAspectRotationAndPixelAspect) {
  struct Case {
    Json stream;
    MediaGeometry expected;
  };
  // A pixel aspect of 64:45 widens 720 to 1024, and 1024:576 is 16:9. Quarter turns swap the sides
  // and invert the aspect, while 180 leaves both alone. A zero width is unknown but keeps the
  // height, whereas unreadable text loses both. The number 1920.7 is cut to 1920, but the text
  // "1920.5" is not accepted.
  const Case cases[] = {
      {{{"width", 720}, {"height", 576}, {"sample_aspect_ratio", "64:45"}},
       {720, 576, Fraction{16, 9}, 0, Fraction{64, 45}}},
      {{{"width", 3840}, {"height", 2160}, {"sample_aspect_ratio", "1:1"}, {"side_data_list", display_matrix(-90)}},
       {2160, 3840, Fraction{9, 16}, 270, Fraction{1, 1}}},
      {{{"width", 1920}, {"height", 1080}, {"side_data_list", display_matrix(90)}},
       {1080, 1920, Fraction{9, 16}, 90, Fraction{1, 1}}},
      {{{"width", 1920}, {"height", 1080}, {"side_data_list", display_matrix(180)}},
       {1920, 1080, Fraction{16, 9}, 180, Fraction{1, 1}}},
      // Missing or zero sides: no exchange, no aspect; rotation and pixel aspect still read.
      {{{"height", 1080}, {"sample_aspect_ratio", "4:3"}, {"side_data_list", display_matrix(-90)}},
       {nullopt, 1080, nullopt, 270, Fraction{4, 3}}},
      {{{"width", 0}, {"height", 1080}}, {nullopt, 1080, nullopt, 0, Fraction{1, 1}}},
      // One unreadable side makes both unknown.
      {{{"width", "abc"}, {"height", 1080}}, {nullopt, nullopt, nullopt, 0, Fraction{1, 1}}},
      {{{"width", "1920.5"}, {"height", 1080}}, {nullopt, nullopt, nullopt, 0, Fraction{1, 1}}},
      {{{"width", 1920.7}, {"height", "1080"}}, {1920, 1080, Fraction{16, 9}, 0, Fraction{1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_geometry(c.stream), c.expected) << c.stream;
}

TEST(MediaInfoGeometry, UnusablePixelAspectCountsAsSquare) {
  // Zero on either side, no ratio, a decimal, a negative, three parts and empty text: each falls
  // back to 1:1 instead of spoiling the aspect.
  for (const char* sar : {"0:1", "1:0", "N/A", "64.0:45", "-1:1", "2:3:4", ""}) {
    Json stream = {{"width", 100}, {"height", 100}, {"sample_aspect_ratio", sar}};
    EXPECT_EQ(media_info_geometry(stream).sample_aspect, (Fraction{1, 1})) << sar;
  }
  Json reduced = {{"width", 100}, {"height", 100}, {"sample_aspect_ratio", "2:2"}};
  EXPECT_EQ(media_info_geometry(reduced).sample_aspect, (Fraction{1, 1}));
  // 9000000000000000000 x 7 is beyond the 64-bit limit of about 9.22 x 10^18, so the product must
  // be caught before it overflows.
  Json huge = {{"width", 9000000000000000000LL}, {"height", 1}, {"sample_aspect_ratio", "7:3"}};
  EXPECT_EQ(media_info_geometry(huge).display_aspect, nullopt);  // does not fit: no aspect, no failure
}

TEST(MediaInfoRotationLabel, QuarterTurnsOnly) {
  EXPECT_EQ(media_info_rotation_label(90), "90\u00B0 counter-clockwise");
  EXPECT_EQ(media_info_rotation_label(180.0), "180\u00B0");
  EXPECT_EQ(media_info_rotation_label(270), "90\u00B0 clockwise");
  EXPECT_EQ(media_info_rotation_label(0), nullopt);
  // The label expects an angle already brought into 0 to 270 by media_info_rotation, so -90 is not
  // read as 270.
  EXPECT_EQ(media_info_rotation_label(-90), nullopt);
}

// ffprobe's text of a 3x3 display matrix: the 2x2 part in 16.16, the last entry 1 in 2.30.
string matrix_text(int a, int b, int c, int d) {
  // Imitates ffprobe's row layout, a numbered prefix and three integers. 65536 is 1.0 in 16.16, so
  // the callers can write plain -1, 0 and 1.
  auto row = [](int n, long long x, long long y, long long z) {
    return "0000000" + std::to_string(n) + ":  " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(z) + "\n";
  };
  return "\n" + row(0, a * 65536LL, b * 65536LL, 0) + row(1, c * 65536LL, d * 65536LL, 0) + row(2, 0, 0, 1LL << 30);
}
// The text goes under "displaymatrix", apart from the "rotation" number that display_matrix()
// above fills.
Json matrix_entry(const string& type, const string& text) {
  return {{"side_data_type", type}, {"displaymatrix", text}};
}

TEST(MirroredPictures, OnlyAFlippingMatrixOrOrientationIsAMirror) {
  struct Case {
    Json side_data;
    optional<int> turn;
  };
  // The mirrored rows have a negative determinant a*d - b*c: -1, 0, 0, 1 gives -1, while the plain
  // turn 0, 1, -1, 0 gives +1. The expected number is the turn that remains beside a left-to-right
  // flip, so a top-to-bottom flip is 180. Entries of another type are passed over, and a matrix
  // with a missing row gives nothing.
  const Case cases[] = {
      {Json::array({matrix_entry("Display Matrix", matrix_text(-1, 0, 0, 1))}), 0},    // left to right
      {Json::array({matrix_entry("Display Matrix", matrix_text(1, 0, 0, -1))}), 180},  // top to bottom
      {Json::array({matrix_entry("3x3 displaymatrix", matrix_text(0, 1, 1, 0))}), 270},
      {Json::array({matrix_entry("3x3 displaymatrix", matrix_text(0, -1, -1, 0))}), 90},
      {Json::array({matrix_entry("Display Matrix", matrix_text(0, 1, -1, 0))}), nullopt},  // a plain turn
      {Json::array({matrix_entry("Display Matrix", matrix_text(1, 0, 0, 1))}), nullopt},
      {Json::array({matrix_entry("Stereo 3D", matrix_text(-1, 0, 0, 1)),
                    matrix_entry("Display Matrix", matrix_text(1, 0, 0, -1))}),
       180},
      {Json::array({matrix_entry("Display Matrix", "00000000: -65536 0 0\n00000001: 0 65536 0\n")}), nullopt},
      {Json::array({matrix_entry("Display Matrix", "")}), nullopt},
      {Json::object({{"0", matrix_entry("Display Matrix", matrix_text(-1, 0, 0, 1))}}), nullopt},  // not a list
      {Json(), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mirrored_turn_of_matrix(c.side_data), c.turn) << c.side_data;

  // Of the EXIF orientations, 2, 4, 5 and 7 are mirrored, while 1 and 6 are upright and a plain
  // turn. Blanks around the text are ignored.
  const std::pair<Json, optional<int>> orientations[] = {
      {"2", 0}, {" 4\t", 180}, {"5", 270}, {"7", 90}, {"1", nullopt}, {"6", nullopt}, {8, nullopt}, {"", nullopt},
  };
  for (const auto& [orientation, turn] : orientations)
    EXPECT_EQ(mirrored_turn_of_exif(orientation), turn) << orientation;
  EXPECT_EQ(mirrored_label(0), "Mirrored");
  // The turn is added to the word only when there is one.
  EXPECT_EQ(mirrored_label(180), "Mirrored, 180\u00B0");
}

TEST(MediaInfoAspectLabel, NamedRatiosElseTwoDecimals) {
  struct Case {
    Json width, height;
    optional<string> expected;
  };
  // A ratio must match a named one almost exactly: 16.0 / 9.0 does, but 1.7777777 and 1918:1080
  // become 1.78:1. Upright pictures put the 1 first, so 1080:2340 is 1:2.17. Text and booleans are
  // refused, and 1e-30 gives no label instead of an absurd one.
  const Case cases[] = {
      {1920, 1080, "16:9"},     {1920, 1200, "16:10"},   {1080, 1920, "9:16"},     {1200, 1920, "10:16"},
      {1440, 1080, "4:3"},      {1280, 1024, "5:4"},     {800, 480, "5:3"},        {2160, 1080, "2:1"},
      {1000, 1000, "1:1"},      {1080, 1350, "4:5"},     {2560, 1080, "2.37:1"},   {1918, 1080, "1.78:1"},
      {4096, 2160, "1.90:1"},   {1998, 1080, "1.85:1"},  {2048, 858, "2.39:1"},    {1080, 2340, "1:2.17"},
      {1, 3, "1:3.00"},         {16.0 / 9.0, 1, "16:9"}, {1.7777777, 1, "1.78:1"}, {2.35, 1, "2.35:1"},
      {3, 2.0, "3:2"},          {0, 1080, nullopt},      {1920, 0, nullopt},       {-3, 4, nullopt},
      {nullptr, 1080, nullopt}, {"16", 9, nullopt},      {1e-30, 1, nullopt},      {true, 1, nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_info_aspect_label(c.width, c.height), c.expected) << c.width << " x " << c.height;
  EXPECT_EQ(media_info_aspect_label(Fraction{16, 9}), "16:9");
  EXPECT_EQ(media_info_aspect_label(Fraction{64, 27}), "2.37:1");
  // Pins the size of the table, so adding or dropping a ratio has to be matched here.
  EXPECT_EQ(kMediaInfoNamedRatios.size(), 15u);
  // The key is in lowest terms, while the name is the customary 16:10.
  EXPECT_EQ(kMediaInfoNamedRatios.at({8, 5}), "16:10");
}

TEST(ResolutionBadge, ClassFromTheLongSideElseTheShortSide) {
  struct Case {
    Json width, height;
    optional<string> expected;
  };
  // The long side decides from 3840, 2560, 1920 and 1280 upwards, so 1920x800 is still 1080p and
  // 3839 drops to 1440p. Below 1280 the short side gives the number: 1024x768 is 768p. Whole
  // numbers in text are accepted here, unlike in the aspect label, and 1919.9 is cut to 1919,
  // which falls to 720p.
  const Case cases[] = {
      {3840, 2160, "4K"},        {4096, 2160, "4K"},        {3839, 2160, "1440p"},    {2560, 1440, "1440p"},
      {2560, 1080, "1440p"},     {1920, 1080, "1080p"},     {1920, 800, "1080p"},     {1080, 1920, "1080p"},
      {1280, 720, "720p"},       {1280, 536, "720p"},       {1279, 720, "720p"},      {854, 480, "480p"},
      {480, 854, "480p"},        {1024, 768, "768p"},       {1080, 1080, "1080p"},    {1200, 1200, "1200p"},
      {16, 16, "16p"},           {0, 1080, nullopt},        {nullptr, 1080, nullopt}, {-1920, 1080, nullopt},
      {"1920", "1080", "1080p"}, {"1920.0", 1080, nullopt}, {1919.9, 1080, "720p"},   {"abc", 1080, nullopt},
      {"", 1080, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution_badge(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

TEST(MediaInfoFrameRate, AverageRateAndConstantOrVariableMode) {
  struct Case {
    Json stream;
    optional<double> rate;
    optional<string> mode;
  };
  // A base rate of twice the average is constant when the field order is interlaced, as fields are
  // counted then; with progressive or no field order it is variable. Otherwise the two must nearly
  // agree: 29.97003 and 29.97 pass, while 24 and 23.99 do not. With one rate unusable the other is
  // shown without a mode, and a bare number instead of a fraction text is ignored.
  const Case cases[] = {
      {{{"r_frame_rate", "50/1"}, {"avg_frame_rate", "25/1"}, {"field_order", "tt"}}, 25.0, "CFR"},
      {{{"r_frame_rate", "50/1"}, {"avg_frame_rate", "25/1"}, {"field_order", "progressive"}}, 25.0, "VFR"},
      {{{"r_frame_rate", "50/1"}, {"avg_frame_rate", "25/1"}}, 25.0, "VFR"},
      {{{"r_frame_rate", "60000/1001"}, {"avg_frame_rate", "30000/1001"}, {"field_order", "bt"}},
       30000.0 / 1001,
       "CFR"},
      {{{"r_frame_rate", "60/1"}, {"avg_frame_rate", "45/1"}}, 45.0, "VFR"},
      {{{"r_frame_rate", "30000/1001"}, {"avg_frame_rate", "30000/1001"}}, 30000.0 / 1001, "CFR"},
      {{{"r_frame_rate", "30000/1001"}, {"avg_frame_rate", "2997/100"}}, 29.97, "CFR"},
      {{{"r_frame_rate", "30/1"}, {"avg_frame_rate", "2997/100"}}, 29.97, "VFR"},
      {{{"r_frame_rate", "24/1"}, {"avg_frame_rate", "2399/100"}}, 23.99, "VFR"},
      {{{"r_frame_rate", "1/1"}, {"avg_frame_rate", "1/2"}}, 0.5, "VFR"},  // a picture every two seconds
      {{{"r_frame_rate", "25/1"}, {"avg_frame_rate", "0/0"}}, 25.0, nullopt},
      {{{"r_frame_rate", "0/0"}, {"avg_frame_rate", "24/1"}}, 24.0, nullopt},
      {{{"r_frame_rate", "0/0"}, {"avg_frame_rate", "0/0"}}, nullopt, nullopt},
      {Json::object(), nullopt, nullopt},
      {{{"r_frame_rate", "25/1"}, {"avg_frame_rate", "0/1"}}, 25.0, nullopt},
      {{{"r_frame_rate", 25}, {"avg_frame_rate", nullptr}}, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    auto got = media_info_frame_rate(c.stream);
    // The comparison is exact, so the table writes 30000.0 / 1001 as a division and not as a
    // rounded decimal.
    EXPECT_EQ(got.rate, c.rate) << c.stream;
    EXPECT_EQ(got.mode, c.mode) << c.stream;
  }
}

}  // namespace
}  // namespace vesk

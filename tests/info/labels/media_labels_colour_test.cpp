/*
 * Covers the colour names, the HDR label, the Dolby Vision profile and the rows made from side
 * data. Small builders make streams and side data entries, which the tests pass to the label
 * functions directly or inside a side_data_list. The later tests follow the order used for a real
 * stream: ask whether the first frame is wanted, merge the frame's side data into the stream, then
 * build the label and rows from the merged result. Side data is recognised by its exact type name,
 * so the spelling and case of those strings matter throughout.
 */
#include "app/info/labels/media_labels_colour.h"

#include <gtest/gtest.h>

#include "app/info/labels/media_labels_side_data.h"

namespace vesk {
namespace {

using std::nullopt;
using std::optional;
using std::string;
using Rows = MediaInfoRows;

// Starts with a space, so it can be joined straight onto a number in the expected values.
const string kNits = " cd/m\u00B2";

// Builds a Dolby Vision record. A null argument leaves its key out instead of storing null, so the
// tests can tell a missing profile or compatibility id from a zero one.
Json dovi(const Json& profile, const Json& compatibility) {
  Json entry = {{"side_data_type", "DOVI configuration record"}, {"dv_version_major", 1}};
  if (!profile.is_null()) entry["dv_profile"] = profile;
  if (!compatibility.is_null()) entry["dv_bl_signal_compatibility_id"] = compatibility;
  return entry;
}

// As ffprobe names HDR10+ dynamic metadata on a frame.
const Json kHdr10Plus = {{"side_data_type", "HDR Dynamic Metadata SMPTE2094-40 (HDR10+)"}, {"application version", 1}};

// Builds a video stream with the given transfer, where null means no color_transfer key. The side
// data is stored unchecked, which lets one case pass a plain string in place of a list.
Json video(const Json& transfer, const Json& side_data = Json::array()) {
  Json stream = {{"codec_type", "video"}, {"side_data_list", side_data}};
  if (!transfer.is_null()) stream["color_transfer"] = transfer;
  return stream;
}

// The value is trimmed and looked up in the table for its kind. A hit gives the readable name with
// the value in brackets, a miss gives the value alone, and an empty or null value gives no label.
TEST(MediaInfoColorLabel, ReadableNameWithFfprobesValue) {
  struct Case {
    const char* kind;
    Json value;
    optional<string> expected;
  };
  // The bracketed value keeps apart inputs that share a name: bt470bg and smpte170m both read
  // "BT.601" as a matrix.
  const Case cases[] = {
      {"primaries", "bt709", "BT.709 (bt709)"},
      {"primaries", "bt2020", "BT.2020 (bt2020)"},
      {"primaries", "jedec-p22", "EBU 3213 (jedec-p22)"},
      {"transfer", "smpte2084", "PQ (smpte2084)"},
      {"transfer", "SMPTE2084", "PQ (SMPTE2084)"},  // looked up without case, shown as given
      {"transfer", "arib-std-b67", "HLG (arib-std-b67)"},
      {"transfer", "smpte428", "SMPTE 428 (smpte428)"},
      {"matrix", "bt2020nc", "BT.2020 non-constant (bt2020nc)"},
      {"matrix", "bt470bg", "BT.601 (bt470bg)"},
      {"matrix", "smpte170m", "BT.601 (smpte170m)"},
      {"primaries", "smpte428", "smpte428"},  // named only as a transfer
      {"matrix", "  bt709 ", "BT.709 (bt709)"},
      {"primaries", "", nullopt},
      {"primaries", nullptr, nullopt},
      {"gamma", "bt709", "bt709"},  // a kind without a table
      {"matrix", "unknown", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_color_label(c.kind, c.value), c.expected) << c.kind << c.value;
  // The table sizes are pinned, so a changed table has to be matched by a change here.
  EXPECT_EQ(kMediaInfoPrimariesNames.size(), 10u);
  EXPECT_EQ(kMediaInfoTransferNames.size(), 13u);
  EXPECT_EQ(kMediaInfoMatrixNames.size(), 10u);
}

// The label has two parts. The base comes from the transfer and any HDR10+ entry, and a Dolby
// Vision record puts its profile in front, joined by " / " when there is a base: dovi(8, 1) on
// smpte2084 gives "Dolby Vision 8.1 / HDR10".
TEST(MediaInfoHdrLabel, BaseTransferHdr10PlusAndDolbyVision) {
  struct Case {
    Json stream;
    optional<string> expected;
  };
  // HDR10+ side data is enough by itself, even with bt709 or no transfer, but an HLG transfer
  // takes precedence over it. A record without a profile still gives a bare "Dolby Vision",
  // whereas a record type in lower case is not recognised. Side data that is not a list is ignored
  // and the transfer still decides, and a stream that is not an object gives no label.
  const Case cases[] = {
      {video("smpte2084"), "HDR10"},
      {video("SMPTE2084"), "HDR10"},
      {video("arib-std-b67"), "HLG"},
      {video("smpte2084", Json::array({kHdr10Plus})), "HDR10+"},
      {video("bt709", Json::array({kHdr10Plus})), "HDR10+"},
      {video(nullptr, Json::array({kHdr10Plus})), "HDR10+"},
      {video("arib-std-b67", Json::array({kHdr10Plus})), "HLG"},
      {video("smpte2084", Json::array({dovi(8, 1)})), "Dolby Vision 8.1 / HDR10"},
      {video("arib-std-b67", Json::array({dovi(8, 4)})), "Dolby Vision 8.4 / HLG"},
      {video("smpte2084", Json::array({kHdr10Plus, dovi(8, 1)})), "Dolby Vision 8.1 / HDR10+"},
      {video("bt709", Json::array({dovi(5, 0)})), "Dolby Vision 5"},
      {video(nullptr, Json::array({dovi(nullptr, 1)})), "Dolby Vision"},
      {video("bt709"), nullopt},
      {video(nullptr), nullopt},
      {video(nullptr, {{{"side_data_type", "dovi configuration record"}, {"dv_profile", 5}}}), nullopt},
      {video(nullptr, Json::array({dovi(7, 6), dovi(5, 0)})), "Dolby Vision 7.6"},  // the first record decides
      {video("smpte2084", "not a list"), "HDR10"},
      {Json::array(), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_hdr_label(c.stream), c.expected) << c.stream;
}

// The compatibility id follows the profile after a dot unless it is 0 or missing, so (8, 1) is
// "8.1" and (5, 0) is "5". Numeric text works like a number. Without a readable profile there is
// no result, whatever the id.
TEST(MediaInfoDoviProfile, ProfileAndBaseLayerCompatibility) {
  EXPECT_EQ(media_info_dovi_profile(dovi(8, 1)), "8.1");
  EXPECT_EQ(media_info_dovi_profile(dovi(5, 0)), "5");
  EXPECT_EQ(media_info_dovi_profile(dovi(5, nullptr)), "5");
  EXPECT_EQ(media_info_dovi_profile(dovi("8", 4)), "8.4");
  EXPECT_EQ(media_info_dovi_profile(dovi(nullptr, 1)), nullopt);
  EXPECT_EQ(media_info_dovi_profile(dovi("eight", 1)), nullopt);
}

// The wish for a first frame depends on the transfer, compared without case, or on a Dolby Vision
// record. An HDR10+ entry on a bt709 stream does not ask for one, although media_info_hdr_label
// accepts that same stream as HDR10+.
TEST(MediaInfoFirstFrame, ProbeOnlyForHdrOrDolbyVisionAndMergeNewTypes) {
  EXPECT_TRUE(media_info_wants_first_frame(video("smpte2084")));
  EXPECT_TRUE(media_info_wants_first_frame(video("ARIB-STD-B67")));
  EXPECT_TRUE(media_info_wants_first_frame(video("bt709", Json::array({dovi(5, 0)}))));
  EXPECT_FALSE(media_info_wants_first_frame(video("bt709", Json::array({kHdr10Plus}))));
  EXPECT_FALSE(media_info_wants_first_frame(video(nullptr)));

  // clang-format off
  Json stream = video("smpte2084", {{{"side_data_type", "Mastering display metadata"}, {"red_x", "1/2"}}});
  // clang-format on
  // clang-format off
  Json frame = {{{"side_data_type", "Mastering display metadata"}, {"red_x", "9/9"}},
                kHdr10Plus,
                {{"side_data_type", "H.26[45] User Data Unregistered SEI message"}},
                {{"side_data_type", "H.26[45] User Data Unregistered SEI message"}}};
  // clang-format on
  Json merged = media_info_with_frame_side_data(stream, frame);
  // One entry from the stream plus three from the frame. The frame's mastering entry is dropped
  // because the stream already has that type, but the two SEI entries both stay: types are
  // compared with the stream's list, not among the frame's own entries.
  ASSERT_EQ(merged["side_data_list"].size(), 4u);
  EXPECT_EQ(merged["side_data_list"][0]["red_x"], "1/2");  // the stream's own entry stays
  EXPECT_EQ(merged["side_data_list"][1], kHdr10Plus);
  // The stream alone would be "HDR10"; the entry taken from the frame is what lifts the label.
  EXPECT_EQ(media_info_hdr_label(merged), "HDR10+");
}

// Each entry type with its own format gets one full example, starting from the fractions ffprobe
// prints: 35400/50000 is 0.708 and 50/10000 is 0.005.
TEST(MediaInfoSideDataFields, WorkedExamples) {
  // clang-format off
  Json bt2020 = {{"side_data_type", "Mastering display metadata"},
                 {"red_x", "35400/50000"},   {"red_y", "14600/50000"},   {"green_x", "8500/50000"},
                 {"green_y", "39850/50000"}, {"blue_x", "6550/50000"},   {"blue_y", "2300/50000"},
                 {"white_point_x", "15635/50000"}, {"white_point_y", "16450/50000"},
                 {"min_luminance", "50/10000"},    {"max_luminance", "10000000/10000"}};
  // clang-format on
  // clang-format off
  Json custom = {{"side_data_type", "Mastering display metadata"},
                 {"red_x", "35000/50000"},   {"red_y", "15000/50000"},   {"green_x", "10000/50000"},
                 {"green_y", "35000/50000"}, {"blue_x", "7500/50000"},   {"blue_y", "2500/50000"}};
  // clang-format on
  Json cll = {{"side_data_type", "Content light level metadata"}, {"max_content", 1000}, {"max_average", 400}};
  // clang-format off
  Json dv84 = {{"side_data_type", "DOVI configuration record"}, {"dv_profile", 8}, {"dv_level", 6},
               {"dv_bl_signal_compatibility_id", 4}, {"bl_present_flag", 1}, {"el_present_flag", 0},
               {"rpu_present_flag", 1}};
  // clang-format on
  Json stereo = {{"side_data_type", "Stereo 3D"}, {"type", "side by side"}, {"primary_eye", "none"}};
  struct Case {
    Json entry;
    Rows rows;
  };
  // The first set of primaries matches a known gamut and is shown by name, the second matches none
  // and is printed as coordinates. In dv84 the EL flag is 0, so the layers read "BL+RPU". The bare
  // dovi(5, 0) has neither a level nor flags, so its text ends after the profile and no layers row
  // follows.
  const Case cases[] = {
      {bt2020,
       {{"Mastering display primaries", "BT.2020"},
        {"Mastering display luminance", "min 0.005" + kNits + ", max 1000" + kNits}}},
      {custom, {{"Mastering display primaries", "R(0.700, 0.300) G(0.200, 0.700) B(0.150, 0.050)"}}},
      {cll, {{"MaxCLL", "1000" + kNits}, {"MaxFALL", "400" + kNits}}},
      {dv84, {{"Dolby Vision", "Profile 8.4, Level 6"}, {"Dolby Vision layers", "BL+RPU"}}},
      {dovi(5, 0), {{"Dolby Vision", "Profile 5"}}},
      {stereo, {{"Stereo 3D - type", "side by side"}, {"Stereo 3D - primary eye", "none"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_info_side_data_fields(Json{{"side_data_list", Json::array({c.entry})}}), c.rows) << c.entry;
}

TEST(MediaInfoSideDataFields, DispatchByTypeName) {
  // Wraps a list in a stream, so the cases below show only the side data itself. It also passes on
  // null and lists of non-objects unchanged.
  auto rows_of = [](const Json& list) { return media_info_side_data_fields(Json{{"side_data_list", list}}); };
  EXPECT_EQ(rows_of(nullptr), Rows{});
  EXPECT_EQ(rows_of(Json::array()), Rows{});
  EXPECT_EQ(media_info_side_data_fields(Json::object()), Rows{});
  // Hidden types, exact names only.
  for (const char* hidden :
       {"Display Matrix", "3x3 displaymatrix", "CPB properties", "Dolby Vision RPU Data", "Dolby Vision Metadata",
        "H.26[45] User Data Unregistered SEI message", "User Data Unregistered 2094-40"})
    EXPECT_EQ(rows_of({{{"side_data_type", hidden}, {"rotation", -90}}}), Rows{}) << hidden;
  // The suffix makes this an unknown type, so it gets generic rows: the type, a dash and the key
  // with underscores turned into spaces. The hidden names above give nothing even though they
  // carry the same rotation key.
  EXPECT_EQ(rows_of({{{"side_data_type", "Display Matrix v2"}, {"rotation", -90}}}),
            (Rows{{"Display Matrix v2 - rotation", "-90"}}));
  // HDR10+: one fixed row per entry, its keys never shown.
  Rows hdr10plus{{"HDR10+", "Dynamic metadata (SMPTE ST 2094-40)"}};
  EXPECT_EQ(rows_of(Json::array({kHdr10Plus})), hdr10plus);
  // Repeated entries are not merged, so two of them give two equal rows.
  EXPECT_EQ(rows_of(Json::array({kHdr10Plus, kHdr10Plus})).size(), 2u);
  // No or blank type: "Side data"; trimmed names; case-sensitive names.
  EXPECT_EQ(rows_of({{{"a_b", "x"}}}), (Rows{{"Side data - a b", "x"}}));
  EXPECT_EQ(rows_of({{{"side_data_type", "  "}, {"k", 0}}}), (Rows{{"Side data - k", "0"}}));
  EXPECT_EQ(rows_of({{{"side_data_type", " Content light level metadata "}, {"max_content", 5}}}),
            (Rows{{"MaxCLL", "5" + kNits}}));
  // In lower case this is no longer the mastering type, so the luminance comes out as the raw
  // fraction under a generic title instead of being formatted.
  EXPECT_EQ(rows_of({{{"side_data_type", "mastering display metadata"}, {"min_luminance", "0/1"}}}),
            (Rows{{"mastering display metadata - min luminance", "0/1"}}));
  // Generic rows keep 0, drop null and blank, follow the entry's key order.
  EXPECT_EQ(rows_of({{{"z", 0}, {"side_data_type", "Spherical"}, {"n", nullptr}, {"b", " "}, {"a", "1/2"}}}),
            (Rows{{"Spherical - z", "0"}, {"Spherical - a", "1/2"}}));
  // A formatted type never falls back to generic rows.
  EXPECT_EQ(rows_of({{{"side_data_type", "Mastering display metadata"}, {"junk", "1"}}}), Rows{});
  // List members that are not objects are skipped without spoiling the call.
  EXPECT_EQ(rows_of({"not a map", 3}), Rows{});
}

// The function is called directly on an entry, so no type name is needed. Primaries and luminance
// are separate rows, and either can appear without the other.
TEST(MediaInfoMasteringFields, PrimariesAndLuminanceEachOnTheirOwn) {
  Json base = {{"red_x", "0.708"},   {"red_y", "0.292"},  {"green_x", "0.17"},
               {"green_y", "0.797"}, {"blue_x", "0.131"}, {"blue_y", "0.046"}};
  // Changes one key on a copy, so base stays the exact BT.2020 set for the next case.
  auto with = [&](const char* key, const Json& value) {
    Json e = base;
    e[key] = value;
    return e;
  };
  // Plain decimal text such as "0.708" is read just like a fraction with a slash.
  EXPECT_EQ(media_info_mastering_fields(base), (Rows{{"Mastering display primaries", "BT.2020"}}));
  EXPECT_EQ(media_info_mastering_fields(with("red_x", "0.712"))[0].value, "BT.2020");  // 0.004 away
  // At 0.005 away the name is lost, and the three points are printed with three decimals each, so
  // "0.17" becomes 0.170.
  EXPECT_EQ(media_info_mastering_fields(with("red_x", "0.713"))[0].value,
            "R(0.713, 0.292) G(0.170, 0.797) B(0.131, 0.046)");
  EXPECT_EQ(media_info_mastering_fields(with("blue_y", "0.06")).size(), 1u);
  EXPECT_EQ(media_info_mastering_fields(Json{{"red_x", "0.68"},
                                             {"red_y", "0.32"},
                                             {"green_x", "0.265"},
                                             {"green_y", "0.69"},
                                             {"blue_x", "0.15"},
                                             {"blue_y", "0.06"}})[0]
                .value,
            "Display P3");
  // A single unusable coordinate removes the whole primaries row, since the gamut can be neither
  // named nor printed in part.
  EXPECT_EQ(media_info_mastering_fields(with("red_x", 0.708)), Rows{});  // numbers are not fraction texts
  EXPECT_EQ(media_info_mastering_fields(with("green_y", "x/2")), Rows{});
  // Luminance: numbers and fraction texts; a zero maximum or a missing minimum give no row.
  auto luminance = [](const Json& min, const Json& max) {
    // The entry holds luminance keys only, so the first row, if there is one, must be the
    // luminance row. An empty string stands for no row, and null leaves a key out.
    Json e = Json::object();
    if (!min.is_null()) e["min_luminance"] = min;
    if (!max.is_null()) e["max_luminance"] = max;
    auto rows = media_info_mastering_fields(e);
    return rows.empty() ? string() : rows[0].value;
  };
  // The text "0/10000" is a valid minimum and prints as 0, in contrast to the plain number 0 in
  // the last case.
  EXPECT_EQ(luminance("0/10000", "1000/1"), "min 0" + kNits + ", max 1000" + kNits);
  EXPECT_EQ(luminance(0.05, 4000), "min 0.05" + kNits + ", max 4000" + kNits);
  EXPECT_EQ(luminance("50/10000", "0/1"), "");
  EXPECT_EQ(luminance(nullptr, "1000/1"), "");
  EXPECT_EQ(luminance(0, "1000/1"), "");  // the number 0 counts as missing
}

// A row appears only when its value does. A light level of 0 counts as not given, while a Dolby
// Vision level of 0 is real and is shown.
TEST(MediaInfoLightLevelAndDovi, RowsFromPresentValuesOnly) {
  auto rows_of = [](const Json& entry) {
    return media_info_side_data_fields(Json{{"side_data_list", Json::array({entry})}});
  };
  EXPECT_EQ(rows_of({{"side_data_type", "Content light level metadata"}, {"max_content", 1000}, {"max_average", 0}}),
            (Rows{{"MaxCLL", "1000" + kNits}}));
  // The check for a blank value does not change what is printed: the text keeps its own spaces,
  // and the unit adds one more.
  EXPECT_EQ(rows_of({{"side_data_type", "Content light level metadata"}, {"max_content", " 7 "}}),
            (Rows{{"MaxCLL", " 7 " + kNits}}));
  Json dv = {{"dv_profile", 8}, {"dv_level", 0}};
  EXPECT_EQ(media_info_dovi_fields(dv), (Rows{{"Dolby Vision", "Profile 8, Level 0"}}));
  // With the three flags set, the layers are listed in the fixed order BL, EL, RPU.
  dv = {{"dv_profile", 7},
        {"dv_bl_signal_compatibility_id", 6},
        {"bl_present_flag", 1},
        {"el_present_flag", 1},
        {"rpu_present_flag", 1}};
  EXPECT_EQ(media_info_dovi_fields(dv), (Rows{{"Dolby Vision", "Profile 7.6"}, {"Dolby Vision layers", "BL+EL+RPU"}}));
  // Flags that are present but 0 name no layer, so the layers row is dropped rather than shown
  // empty.
  dv = {{"dv_profile", 5}, {"bl_present_flag", 0}, {"el_present_flag", 0}, {"rpu_present_flag", 0}};
  EXPECT_EQ(media_info_dovi_fields(dv), (Rows{{"Dolby Vision", "Profile 5"}}));
  // The profile must be a whole number, and without one nothing is shown, not even a level, as the
  // next case confirms.
  EXPECT_EQ(media_info_dovi_fields(Json{{"dv_profile", "8.1"}}), Rows{});
  EXPECT_EQ(media_info_dovi_fields(Json{{"dv_level", 6}}), Rows{});
}

// A Dolby Vision profile 8.1 stream with HDR10+ as a newer ffprobe prints it
// (Debian's tools can make neither): the stream carries the configuration
// record, its first frame the mastering display, light level, HDR10+ and
// Dolby Vision metadata.
TEST(MediaInfoRecordedDolbyVision, LabelAndRowsFromStreamAndFirstFrame) {
  Json stream = Json::parse(R"({
    "index": 0, "codec_name": "hevc", "profile": "Main 10", "codec_type": "video", "width": 3840, "height": 2160,
    "pix_fmt": "yuv420p10le", "level": 153, "color_range": "tv", "color_space": "bt2020nc",
    "color_transfer": "smpte2084", "color_primaries": "bt2020",
    "side_data_list": [
      {"side_data_type": "DOVI configuration record", "dv_version_major": 1, "dv_version_minor": 0,
       "dv_profile": 8, "dv_level": 6, "rpu_present_flag": 1, "el_present_flag": 0, "bl_present_flag": 1,
       "dv_bl_signal_compatibility_id": 1, "dv_md_compression": 0}]})");
  // The raw string needs the json delimiter because the HDR10+ type name ends in a bracket
  // followed by a quote, which would close a plain raw string early.
  Json frame = Json::parse(R"json([
      {"side_data_type": "Mastering display metadata", "red_x": "34000/50000", "red_y": "16000/50000",
       "green_x": "13250/50000", "green_y": "34500/50000", "blue_x": "7500/50000", "blue_y": "3000/50000",
       "white_point_x": "15635/50000", "white_point_y": "16450/50000", "min_luminance": "1/10000",
       "max_luminance": "40000000/10000"},
      {"side_data_type": "Content light level metadata", "max_content": 1500, "max_average": 0},
      {"side_data_type": "HDR Dynamic Metadata SMPTE2094-40 (HDR10+)", "application version": 1,
       "num_windows": 1, "targeted_system_display_maximum_luminance": "400/1",
       "targeted_system_display_actual_peak_luminance_flag": 0, "num_distributions": 9},
      {"side_data_type": "Dolby Vision RPU Data"},
      {"side_data_type": "Dolby Vision Metadata", "rpu_type": 2, "rpu_format": 18},
      {"side_data_type": "DOVI configuration record", "dv_profile": 5}])json");
  // An assertion rather than an expectation, because merging a frame only makes sense for a stream
  // that asks for one.
  ASSERT_TRUE(media_info_wants_first_frame(stream));
  Json extended = media_info_with_frame_side_data(stream, frame);
  // One stream entry plus five of the frame's six. The frame's configuration record says profile
  // 5, but its type is already in the stream, so the label below stays at 8.1.
  EXPECT_EQ(extended["side_data_list"].size(), 6u);  // the frame's record adds nothing new
  EXPECT_EQ(media_info_hdr_label(extended), "Dolby Vision 8.1 / HDR10+");
  // Rows follow the merged list, so the stream's record comes first. 34000/50000 is 0.68, which
  // leads to Display P3, and 40000000/10000 is 4000. The zero max_average gives no MaxFALL row,
  // and the two other Dolby Vision types from the frame are hidden.
  EXPECT_EQ(media_info_side_data_fields(extended),
            (Rows{{"Dolby Vision", "Profile 8.1, Level 6"},
                  {"Dolby Vision layers", "BL+RPU"},
                  {"Mastering display primaries", "Display P3"},
                  {"Mastering display luminance", "min 0.0001" + kNits + ", max 4000" + kNits},
                  {"MaxCLL", "1500" + kNits},
                  {"HDR10+", "Dynamic metadata (SMPTE ST 2094-40)"}}));
}

}  // namespace
}  // namespace vesk

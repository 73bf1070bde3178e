/*
 * Passes maps of tag names and values to media_info_image_metadata and compares the two row lists
 * it returns, camera and raw, and its has_gps flag. The camera rows are built from several tags at
 * once, and a tag they use leaves no raw row. Other tags become raw rows with a readable label and
 * value, except for some that are dropped, such as structural ones and unknown numeric ids. The
 * tests therefore often check both lists together, since a tag missing from one should be looked
 * for in the other.
 */
#include "app/info/images/photo_metadata.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The value of the row labelled `label`, or "<none>".
std::string row_value(const Json& rows, const std::string& label) {
  // The first match wins, which matters because raw rows can share a label. The fallback text
  // differs from an empty value, so a missing row can't pass for a blank one.
  for (const Json& row : rows)
    if (row["label"] == label) return row["value"];
  return "<none>";
}

// Keeps the order of the rows, so one comparison checks which rows exist and how they are sorted.
std::vector<std::string> labels(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& row : rows) out.push_back(row["label"]);
  return out;
}

TEST(PhotoMetadata, NothingToShow) {
  // Null tags, an empty object and tags whose values are null, blank or empty must all give the
  // same empty result, with no rows holding blank values.
  for (const Json& tags : {Json(), Json::object(), Json{{"Make", nullptr}, {"Model", "  "}, {"Software", ""}}}) {
    PhotoMetadata m = media_info_image_metadata(tags);
    EXPECT_TRUE(m.camera.empty());
    EXPECT_TRUE(m.raw.empty());
    EXPECT_FALSE(m.has_gps);
  }
}

TEST(PhotoMetadata, CameraValue) {
  // The make is left out when the model already begins with it, ignoring case: "canon" and "CANON
  // EOS" give "CANON EOS". "NIKON CORPORATION" is not the start of "NIKON Z 6", so both are
  // joined. Either one alone is enough for a row, and outer spaces are trimmed.
  const std::tuple<Json, std::string> cases[] = {
      {{{"Make", "Canon"}, {"Model", "Canon EOS R5"}}, "Canon EOS R5"},
      {{{"Make", "NIKON CORPORATION"}, {"Model", "NIKON Z 6"}}, "NIKON CORPORATION NIKON Z 6"},
      {{{"Make", "canon"}, {"Model", "CANON EOS"}}, "CANON EOS"},
      {{{"Model", "X100V"}}, "X100V"},
      {{{"Make", " Fujifilm "}}, "Fujifilm"},
  };
  for (const auto& [tags, camera] : cases) {
    PhotoMetadata m = media_info_image_metadata(tags);
    ASSERT_EQ(m.camera.size(), 1u);
    EXPECT_EQ(m.camera[0], (Json{{"label", "Camera"}, {"value", camera}}));
  }
}

TEST(PhotoMetadata, FullCameraRowsInTheirOrder) {
  Json tags = {{"Make", "Canon"},
               {"Model", "Canon EOS R5"},
               {"ExifIFD/ExposureTime", "1:250"},
               {"ExifIFD/FNumber", "28:10"},
               {"ExifIFD/ISOSpeedRatings", "100, 100"},
               {"ExifIFD/ExposureBiasValue", "-1:3"},
               {"ExifIFD/FocalLength", "50:1"},
               {"ExifIFD/FocalLengthIn35mmFilm", "75"},
               {"ExifIFD/DateTimeOriginal", "2023:05:14 10:20:30"},
               {"ExifIFD/0x9011", "+02:00"},
               {"ExifIFD/0xA434", "RF50mm F1.8 STM"},
               {"ExifIFD/LensModel", "other lens"},
               {"Software", "Firmware 1.0"},
               {"Author", "Ann"},
               {"Copyright", "(c) Ann"},
               {"Title", "Tower"},
               {"GPSInfo/GPSVersionID", "2, 3, 0, 0"},
               {"GPSInfo/GPSLatitude", "48:1, 51:1, 2440:100"},
               {"GPSInfo/GPSLatitudeRef", "N"},
               {"GPSInfo/GPSLongitude", "2:1, 21:1, 3:1"},
               {"GPSInfo/GPSLongitudeRef", "W"},
               {"GPSInfo/GPSAltitude", "355:10"},
               {"GPSInfo/GPSAltitudeRef", "0"},
               {"GPSInfo/GPSTimeStamp", "10:1, 20:1, 30:1"}};
  PhotoMetadata m = media_info_image_metadata(tags);
  EXPECT_EQ(labels(m.camera),
            (std::vector<std::string>{"Camera", "Lens", "Date taken", "Exposure", "Focal length", "Software", "Author",
                                      "Copyright", "Description", "GPS location"}));
  // The lens name under the numeric id 0xA434 is preferred to LensModel, which is then left over
  // for the raw rows.
  EXPECT_EQ(row_value(m.camera, "Lens"), "RF50mm F1.8 STM");
  EXPECT_EQ(row_value(m.camera, "Date taken"), "2023-05-14 10:20:30 +02:00");
  // 28:10 becomes f/2.8, the repeated ISO list gives its first number, and -1:3 is rounded to
  // -0.3. An exposure time below one second stays a fraction.
  EXPECT_EQ(row_value(m.camera, "Exposure"), "1/250 s \u00B7 f/2.8 \u00B7 ISO 100 \u00B7 -0.3 EV");
  EXPECT_EQ(row_value(m.camera, "Focal length"), "50 mm (75 mm equiv.)");
  EXPECT_EQ(row_value(m.camera, "Description"), "Tower");
  // Degrees, minutes and seconds are added up: 48 + 51/60 + 24.40/3600 = 48.85678, and 2 + 21/60 +
  // 3/3600 = 2.35083. The altitude 355:10 gives 35.5 m.
  EXPECT_EQ(row_value(m.camera, "GPS location"), "48.85678\u00B0 N, 2.35083\u00B0 W \u00B7 35.5 m");
  EXPECT_TRUE(m.has_gps);
  // What the camera rows did not consume: the second lens name and the GPS time.
  EXPECT_EQ(m.raw, (Json{{{"label", "Lens model"}, {"value", "other lens"}},
                         {{"label", "GPS time stamp"}, {"value", "10:1, 20:1, 30:1"}}}));
}

TEST(PhotoMetadata, ExposureParts) {
  // Parts without a value are left out, together with their separators. An exposure bias of
  // exactly 0 is dropped, but 0.04 is not zero and stays as +0.0 after rounding. An f-number of 0
  // is taken as absent, and a time of 2:1 is written as whole seconds.
  const std::tuple<Json, std::string> cases[] = {
      {{{"ExifIFD/ISOSpeedRatings", "100"}}, "ISO 100"},
      {{{"ExifIFD/PhotographicSensitivity", " 200 , 200"}}, "ISO 200"},
      {{{"ExifIFD/ExposureBiasValue", "0.04"}, {"ExifIFD/FNumber", "4"}}, "f/4 \u00B7 +0.0 EV"},
      {{{"ExifIFD/ExposureBiasValue", "0"}, {"ExifIFD/ExposureTime", "2:1"}}, "2 s"},
      {{{"ExifIFD/FNumber", "0"}, {"ExifIFD/ExposureBiasValue", "2:3"}}, "+0.7 EV"},
  };
  for (const auto& [tags, exposure] : cases)
    EXPECT_EQ(row_value(media_info_image_metadata(tags).camera, "Exposure"), exposure);
  // A consumed tag whose value gives no part leaves no advanced row either.
  PhotoMetadata m = media_info_image_metadata({{"ExifIFD/FNumber", "wide"}});
  EXPECT_TRUE(m.camera.empty());
  EXPECT_TRUE(m.raw.empty());
}

TEST(PhotoMetadata, FocalLengthAndItsEquivalent) {
  // The equivalent is added only when it is finite, above zero and different from the focal
  // length. The value 4.25 lies exactly between two tenths and prints as 4.2, not 4.3. The text
  // 1e999 is too large for a double.
  const std::tuple<Json, std::string> cases[] = {
      {{{"ExifIFD/FocalLength", "50"}, {"ExifIFD/FocalLengthIn35mmFilm", "50"}}, "50 mm"},
      {{{"ExifIFD/FocalLength", "50"}, {"ExifIFD/FocalLengthIn35mmFilm", "0"}}, "50 mm"},
      {{{"ExifIFD/FocalLength", "4.25"}}, "4.2 mm"},
      {{{"ExifIFD/FocalLength", "24.5"}, {"ExifIFD/FocalLengthIn35mmFilm", "25"}}, "24.5 mm (25 mm equiv.)"},
      // Not finite: shown without an equivalent instead of failing the analysis.
      {{{"ExifIFD/FocalLength", "50"}, {"ExifIFD/FocalLengthIn35mmFilm", "1e999"}}, "50 mm"},
  };
  for (const auto& [tags, focal] : cases)
    EXPECT_EQ(row_value(media_info_image_metadata(tags).camera, "Focal length"), focal);
  // A focal length of 0 gives no camera row and no raw row either, while its 35 mm equivalent was
  // not used and so moves to the raw rows.
  PhotoMetadata m = media_info_image_metadata({{"ExifIFD/FocalLength", "0"}, {"ExifIFD/FocalLengthIn35mmFilm", "75"}});
  EXPECT_TRUE(m.camera.empty());
  EXPECT_EQ(m.raw, (Json{{{"label", "Focal length in35mm film"}, {"value", "75"}}}));
}

TEST(PhotoMetadata, DateRewrite) {
  // Only a date that starts with four, two and two digits between colons is rewritten. "2023:5:14"
  // has a one-digit month and stays as it is, the colons of the time are kept, and text after a
  // line break is cut off.
  EXPECT_EQ(exif_date_text("2023:05:14 10:20:30"), "2023-05-14 10:20:30");
  EXPECT_EQ(exif_date_text("2023:05:14"), "2023-05-14");
  EXPECT_EQ(exif_date_text("2023:05:14 10:20\nsecond line"), "2023-05-14 10:20");
  EXPECT_EQ(exif_date_text("14/05/2023"), "14/05/2023");
  EXPECT_EQ(exif_date_text("2023:5:14"), "2023:5:14");
  // The time zone offset is added even to a date that could not be rewritten.
  EXPECT_EQ(
      row_value(
          media_info_image_metadata({{"ExifIFD/DateTimeOriginal", "May 2023"}, {"ExifIFD/0x9011", "+02:00"}}).camera,
          "Date taken"),
      "May 2023 +02:00");
  // Without a date the offset has no camera row to join, so it becomes a raw row, with its numeric
  // id turned into a name.
  PhotoMetadata alone = media_info_image_metadata({{"ExifIFD/0x9011", "+02:00"}});
  EXPECT_EQ(alone.raw, (Json{{{"label", "Offset time original"}, {"value", "+02:00"}}}));
}

TEST(PhotoMetadata, AdvancedLabelsAndValues) {
  // The prefix decides neither label nor wording here: ColorSpace reads the same under ExifIFD and
  // IFD1. Known codes become words, while "2.0" and the color space 7 match none and are shown as
  // they stand. An id such as 0xa434 is found in either case of its hex digits, but with a capital
  // X it is treated as an ordinary name.
  Json tags = {{"ExifIFD/ExposureBiasValue", "1:3"},  // taken by the camera rows
               {"ExifIFD/ExposureProgram", "2.0"},
               {"ExifIFD/MeteringMode", "255"},
               {"ExifIFD/ColorSpace", "1"},
               {"IFD1/ColorSpace", "7"},
               {"ExifIFD/WhiteBalance", "1"},
               {"GPSInfo/GPSImgDirectionRef", "T"},
               {"ISO", "a"},
               {"ExifIFD/Flash", "25"},
               {"ExifIFD/XResolution", "72:1"},  // structural
               {"ExifIFD/0xa434", "lens"},
               {"ExifIFD/0XA434", "upper x"},
               {"ExifIFD/0xBEEF", "unknown id"},
               {"DateTime", "2020:01:02 03:04:05"},
               {"DateTimeDigitized", "1:3"},
               {"ExifIFD/BrightnessValue", "-1:3"},
               {"ExifIFD/ShutterSpeedValue", " 72 : 1 "},
               {"ExifIFD/SubjectArea", "72:1, 72:1"},
               {"ExifIFD/Ratio", "1:0"},
               {"Comment", "x"},
               {"Count", 42}};
  PhotoMetadata m = media_info_image_metadata(tags);
  // The rows follow the order of the tags. Flash 25 is binary 11001: the lowest bit says fired,
  // and the value 3 in bits 3 and 4 says auto. A single fraction is divided out, so -1:3 gives
  // -0.3333, but a list, a zero denominator and a date tag holding "1:3" keep their text. Neither
  // XResolution nor the unknown 0xBEEF leaves a row.
  EXPECT_EQ(m.raw, (Json{{{"label", "Exposure program"}, {"value", "2.0"}},
                         {{"label", "Metering mode"}, {"value", "Other"}},
                         {{"label", "EXIF color space"}, {"value", "sRGB"}},
                         {{"label", "EXIF color space"}, {"value", "7"}},
                         {{"label", "White balance"}, {"value", "Manual"}},
                         {{"label", "GPS img direction ref"}, {"value", "T"}},
                         {{"label", "ISO"}, {"value", "a"}},
                         {{"label", "Flash"}, {"value", "Auto, fired"}},
                         {{"label", "Lens model"}, {"value", "lens"}},
                         {{"label", "0 XA434"}, {"value", "upper x"}},
                         {{"label", "Date modified"}, {"value", "2020-01-02 03:04:05"}},
                         {{"label", "Date digitized"}, {"value", "1:3"}},
                         {{"label", "Brightness value"}, {"value", "-0.3333"}},
                         {{"label", "Shutter speed value"}, {"value", "72"}},
                         {{"label", "Subject area"}, {"value", "72:1, 72:1"}},
                         {{"label", "Ratio"}, {"value", "1:0"}},
                         {{"label", "Count"}, {"value", "42"}}}));
  EXPECT_EQ(row_value(m.camera, "Description"), "x");
}

TEST(PhotoMetadata, GpsTagsWithoutAPosition) {
  // The latitude has two parts instead of three and there is no longitude, so no position can be
  // made. Its tags then stay available as raw rows. GPSVersionID gets no row even here.
  PhotoMetadata m = media_info_image_metadata(
      {{"GPSInfo/GPSVersionID", "2, 3, 0, 0"}, {"GPSInfo/GPSLatitude", "48:1, 51:1"}, {"GPSInfo/GPSLatitudeRef", "N"}});
  EXPECT_FALSE(m.has_gps);
  EXPECT_EQ(m.raw, (Json{{{"label", "GPS latitude"}, {"value", "48:1, 51:1"}},
                         {{"label", "GPS latitude ref"}, {"value", "N"}}}));
}

TEST(PhotoMetadata, BareNamesOfOlderProbersGiveTheSameRows) {
  // The tags of one photo as ffprobe 5.1 prints them, and as newer probers do.
  Json bare = {{"Make", "Canon"},
               {"Model", "Canon EOS R5"},
               {"XResolution", "    300:1      "},
               {"ExposureTime", "      1:250    "},
               {"FNumber", "     14:5      "},
               {"ISOSpeedRatings", "  100"},
               {"DateTimeOriginal", "2023:05:14 10:20:30"},
               {"0x9011", "+02:00"},
               {"ExposureBiasValue", "     -1:3      "},
               {"FocalLength", "     50:1      "},
               {"ColorSpace", "1"},
               {"FocalLengthIn35mmFilm", "   75"},
               {"0xA434", "RF50mm F1.8"},
               {"GPSVersionID", "  2,   3,   0,   0"},
               {"GPSLatitudeRef", "N"},
               {"GPSLatitude", "     48:1      ,      51:1      ,     603:25     "},
               {"GPSLongitudeRef", "W"},
               {"GPSLongitude", "      2:1      ,      21:1      ,     747:250    "},
               {"GPSAltitude", "     71:2      "}};
  Json prefixed = Json::object();
  // Builds the prefixed form from the bare one, so both hold the same values and any difference in
  // the rows comes from the names alone. Make, Model and XResolution stay bare, GPS names go under
  // GPSInfo, and the rest goes under ExifIFD.
  for (auto it = bare.begin(); it != bare.end(); ++it) {
    std::string key = it.key();
    if (key.starts_with("GPS")) key = "GPSInfo/" + key;
    else if (key != "Make" && key != "Model" && key != "XResolution") key = "ExifIFD/" + key;
    prefixed[key] = it.value();
  }
  PhotoMetadata old_form = media_info_image_metadata(bare);
  PhotoMetadata new_form = media_info_image_metadata(prefixed);
  EXPECT_EQ(old_form.camera, new_form.camera);
  EXPECT_EQ(old_form.raw, new_form.raw);
  EXPECT_TRUE(old_form.has_gps);
  EXPECT_EQ(labels(old_form.camera),
            (std::vector<std::string>{"Camera", "Lens", "Date taken", "Exposure", "Focal length", "GPS location"}));
  EXPECT_EQ(old_form.raw, (Json{{{"label", "EXIF color space"}, {"value", "sRGB"}}}));
}

TEST(PhotoMetadata, APrefixedTagWinsOverItsBareTwin) {
  // Only the tag that was used is consumed, so the bare twin with its different value is still
  // shown among the raw rows.
  PhotoMetadata m = media_info_image_metadata({{"FNumber", "2"}, {"ExifIFD/FNumber", "4"}});
  EXPECT_EQ(row_value(m.camera, "Exposure"), "f/4");
  EXPECT_EQ(m.raw, (Json{{{"label", "Fnumber"}, {"value", "2"}}}));
}

}  // namespace
}  // namespace vesk

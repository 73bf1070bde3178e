/*
 * Checks how GPS tags become one line of text with position, hemispheres and altitude. The helper
 * gps() writes tags under the "GPSInfo/" group, while the second test uses bare names; both must
 * lead to the same label. A position that cannot be read gives no label at all, but an unreadable
 * altitude is only left off.
 */
#include "app/info/images/exif_gps.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

Json gps(std::initializer_list<std::pair<const char*, const char*>> tags) {
  Json out = Json::object();
  for (const auto& [name, value] : tags) out[std::string("GPSInfo/") + name] = value;
  return out;
}

TEST(GpsLabel, FormatsPositionHemispheresAndAltitude) {
  // Degrees, minutes and seconds as rationals: 48 + 51/60 + 24.40/3600 = 48.85678. Exactly three
  // readable pieces are needed, so two, four or a zero denominator give no label.
  const char* lat = "48:1, 51:1, 2440:100";
  // 2 + 21/60 + 3/3600 = 2.35083. A hemisphere that is missing or blank falls back to N or E;
  // otherwise the first letter after the blanks is used in its own case, so "  south " gives s.
  // Altitude reference 1 means below sea level and turns 12 into -12, and an altitude of 0 is
  // still shown.
  const char* lon = "2:1, 21:1, 3:1";
  // clang-format off
  const std::pair<Json, std::optional<std::string>> cases[] = {
      {gps({{"GPSLatitude", lat}, {"GPSLatitudeRef", "N"}, {"GPSLongitude", lon}, {"GPSLongitudeRef", "W"},
            {"GPSAltitude", "355:10"}, {"GPSAltitudeRef", "0"}}),
       "48.85678\u00B0 N, 2.35083\u00B0 W \u00B7 35.5 m"},
      {gps({{"GPSLatitude", lat}, {"GPSLongitude", lon}}), "48.85678\u00B0 N, 2.35083\u00B0 E"},
      {gps({{"GPSLatitude", lat}, {"GPSLongitude", lon}, {"GPSAltitude", "0:1"}}),
       "48.85678\u00B0 N, 2.35083\u00B0 E \u00B7 0 m"},
      {gps({{"GPSLatitude", lat}, {"GPSLatitudeRef", "  south "}, {"GPSLongitude", lon},
            {"GPSLongitudeRef", "   "}, {"GPSAltitude", "12:1"}, {"GPSAltitudeRef", "1"}}),
       "48.85678\u00B0 s, 2.35083\u00B0 E \u00B7 -12 m"},
      {gps({{"GPSLatitude", lat}, {"GPSLongitude", lon}, {"GPSAltitude", "1:0"}}),
       "48.85678\u00B0 N, 2.35083\u00B0 E"},
      {gps({{"GPSLatitude", lat}, {"GPSLongitude", lon}, {"GPSAltitude", "high"}}),
       "48.85678\u00B0 N, 2.35083\u00B0 E"},
      {gps({{"GPSLatitude", "0:1, 0:1, 0:1"}, {"GPSLongitude", "0:1,0:1,0:1"}}), "0.00000\u00B0 N, 0.00000\u00B0 E"},
      {gps({{"GPSLatitude", "-33:1, 0:1, 0:1"}, {"GPSLongitude", lon}}), "-33.00000\u00B0 N, 2.35083\u00B0 E"},
      {gps({{"GPSLatitude", "48:1, 51:1"}, {"GPSLongitude", lon}}), std::nullopt},
      {gps({{"GPSLatitude", "48:1, 51:1, 1:1, 1:1"}, {"GPSLongitude", lon}}), std::nullopt},
      {gps({{"GPSLatitude", "48:1, 51:0, 3:1"}, {"GPSLongitude", lon}}), std::nullopt},
      {gps({{"GPSLatitude", lat}, {"GPSAltitude", "12:1"}}), std::nullopt},
      {Json::object(), std::nullopt},
      {Json(), std::nullopt},
  };
  // clang-format on
  for (const auto& [tags, line] : cases) EXPECT_EQ(media_info_gps_label(tags), line) << tags.dump();
}

TEST(GpsLabel, ReadsTheBareNamesOfOlderProbers) {
  // ffprobe 5.1 prints GPS tags without the "GPSInfo/" group and pads rationals.
  Json tags = {{"GPSLatitudeRef", "N"},   {"GPSLatitude", "     48:1      ,      51:1      ,     603:25     "},
               {"GPSLongitudeRef", "W"},  {"GPSLongitude", "      2:1      ,      21:1      ,     747:250    "},
               {"GPSAltitudeRef", "  0"}, {"GPSAltitude", "     71:2      "}};
  // The seconds are 603/25 = 24.12 and 747/250 = 2.988, and the altitude is 71/2 = 35.5. The
  // padding must be trimmed inside each piece and around the altitude reference too.
  EXPECT_EQ(media_info_gps_label(tags), "48.85670\u00B0 N, 2.35083\u00B0 W \u00B7 35.5 m");
}

}  // namespace
}  // namespace vesk

/*
 * Checks the small readers and formatters that labels are made from: cleaning of JSON values, tag
 * lookup, sizes, luminance, fractions, language names and number reading. They share one
 * convention, that a value which cannot be read gives nullopt instead of an error or a made-up
 * default. The last test goes through the ffprobe parser first, because integers too large for 64
 * bits have to survive parsing before the readers can show them.
 */
#include "app/info/labels/media_labels_primitives.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/info/labels/media_labels_values.h"
#include "app/info/probing/stream_probe.h"

namespace vesk {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(MediaInfoClean, TrimsTextAndWritesNumbersInTheirShortestForm) {
  struct Case {
    Json value;
    optional<string> expected;
  };
  // Blank text counts as no value, but the number 0 is a value and becomes "0". A float keeps its
  // point, so 25.0 does not turn into "25".
  const Case cases[] = {
      {nullptr, nullopt},
      {"  ", nullopt},
      {"", nullopt},
      {" x ", "x"},
      {"\u00A0\u3000value\u2003", "value"},  // Unicode white space
      {0, "0"},
      {1440, "1440"},
      {-7, "-7"},
      {25.0, "25.0"},
      {0.5, "0.5"},
      {1e16, "1e+16"},
      {1.5e-05, "1.5e-05"},
      {true, "True"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_clean(c.value), c.expected) << c.value;
}

TEST(MediaInfoCleanCodecTag, DropsPlaceholderTags) {
  struct Case {
    Json tag;
    optional<string> expected;
  };
  // A tag made up of placeholder characters alone is dropped, and so is one with a bracket in it,
  // such as "avc1[". "0x001b" stays because of its 1 and b.
  const Case cases[] = {
      {nullptr, nullopt},   {"", nullopt},        {"   ", nullopt}, {"[0][0][0][0]", nullopt}, {"avc1[", nullopt},
      {"0x0000", nullopt},  {"0x0", nullopt},     {"0", nullopt},   {" avc1 ", "avc1"},        {"hvc1", "hvc1"},
      {"0x001b", "0x001b"}, {"0X0000", "0X0000"},  // an upper-case X is not a placeholder character
      {27, nullopt},                               // not text
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_clean_codec_tag(c.tag), c.expected) << c.tag;
}

TEST(MediaInfoTag, LooksTagsUpWhateverTheirCaseTheLaterNameWinning) {
  Json mkv = {{"NUMBER_OF_FRAMES", "1440"}, {"ENCODER", " Lavf "}};
  EXPECT_EQ(media_info_tag(mkv, "number_of_frames"), "1440");
  EXPECT_EQ(media_info_tag(mkv, "NUMBER_OF_FRAMES"), nullopt);  // the key itself is not lower-cased
  EXPECT_EQ(media_info_tag(mkv, "encoder"), "Lavf");
  EXPECT_EQ(media_info_tag(Json{{"TITLE", "a"}, {"title", "b"}}, "title"), "b");
  // Needs Json to keep insertion order: with sorted keys TITLE would come before title in both
  // objects, and this would give "b" again.
  EXPECT_EQ(media_info_tag(Json{{"title", "b"}, {"TITLE", "a"}}, "title"), "a");
  EXPECT_EQ(media_info_tag(Json{{"title", "   "}}, "title"), nullopt);
  EXPECT_EQ(media_info_tag(Json{{"title", "x"}}, "artist"), nullopt);
  EXPECT_EQ(media_info_tag(nullptr, "title"), nullopt);
  EXPECT_EQ(media_info_tag(Json::object(), "title"), nullopt);
  EXPECT_EQ(media_info_tag(Json::array({1, 2}), "title"), nullopt);  // odd input gives nothing
}

TEST(MediaInfoFmtBytes, UnitsOf1024WithDecimalsChosenBeforeRounding) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The unit is picked from the unrounded value, so 1023.6 stays in bytes and 1048575, just under
  // 1 MiB, reads "1024 KiB". Larger values get fewer decimals: 1152 / 1024 = 1.125 gives 1.12,
  // 15872 / 1024 gives 15.5 and 154214 / 1024 = 150.6 gives 151. Trailing zeros go, so 10235 /
  // 1024 = 9.995 ends as "10". Past TiB the number switches to six significant digits: 2^60 / 2^40
  // = 1048576 is written 1.04858e+06.
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1023.6, "1024 B"},
      {0.5, "0 B"},
      {1.5, "2 B"},
      {2.5, "2 B"},  // an exact half goes to the even digit
      {1024, "1 KiB"},
      {1152, "1.12 KiB"},
      {1536, "1.5 KiB"},
      {10235, "10 KiB"},
      {15872, "15.5 KiB"},
      {154214, "151 KiB"},
      {1048575, "1024 KiB"},
      {1048576, "1 MiB"},
      {3373256576.0, "3.14 GiB"},
      {std::ldexp(1.0, 50), "1024 TiB"},
      {std::ldexp(1.0, 60), "1.04858e+06 TiB"},  // nothing above TiB
      {-5.5, "-6 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_fmt_bytes(c.bytes), c.text) << c.bytes;
}

TEST(MediaInfoFmtNits, FourDecimalsWithoutTrailingZeros) {
  EXPECT_EQ(media_info_fmt_nits(1000), "1000 cd/m\u00B2");
  EXPECT_EQ(media_info_fmt_nits(0.005), "0.005 cd/m\u00B2");
  EXPECT_EQ(media_info_fmt_nits(0.0001), "0.0001 cd/m\u00B2");
  EXPECT_EQ(media_info_fmt_nits(0), "0 cd/m\u00B2");
  // Below half of the fourth decimal, so it rounds to 0.0000 and loses its zeros.
  EXPECT_EQ(media_info_fmt_nits(0.00004), "0 cd/m\u00B2");
  EXPECT_EQ(media_info_fmt_nits(4000.5), "4000.5 cd/m\u00B2");
}

TEST(MediaInfoParseRational, ReadsFractionTextsOnly) {
  struct Case {
    Json value;
    optional<double> expected;
  };
  // A zero numerator is a real 0.0, while a zero denominator gives nothing instead of infinity.
  // Blanks are allowed around both parts, but a second slash, a colon, "inf" and hexadecimal are
  // refused.
  const Case cases[] = {
      {"30000/1001", 30000.0 / 1001.0},
      {"1/1", 1.0},
      {"0/1", 0.0},
      {"25", 25.0},
      {"29.97", 29.97},
      {" 24000 / 1001 ", 24000.0 / 1001.0},
      {"0/0", nullopt},
      {"1/0", nullopt},
      {"1/2/3", nullopt},
      {"16:9", nullopt},
      {"N/A", nullopt},
      {"", nullopt},
      {nullptr, nullopt},
      {25, nullopt},  // a number is not accepted
      {"inf", nullopt},
      {"0x10", nullopt},
  };
  // Compares the doubles exactly, so the function has to divide the two parts just as the expected
  // values do.
  for (const auto& c : cases) EXPECT_EQ(media_info_parse_rational(c.value), c.expected) << c.value;
}

TEST(MediaInfoLanguageName, NamesKnownCodesAndKeepsOthers) {
  struct Case {
    Json code;
    optional<string> expected;
  };
  // French and German have two ISO 639-2 codes, and both must lead to the same name. Codes that
  // stand for no particular language give nothing, whereas an unknown code is handed back so that
  // it can still be shown.
  const Case cases[] = {
      {"eng", "English"}, {"ENG", "English"}, {"fre", "French"},  {"fra", "French"},
      {"ger", "German"},  {"deu", "German"},  {"zho", "Chinese"}, {"rus", "Russian"},
      {"und", nullopt},   {"UND", nullopt},   {"zxx", nullopt},   {"mis", nullopt},
      {"", nullopt},      {nullptr, nullopt}, {"en", "en"},       {"Xho ", "Xho "},  // returned exactly as passed
      {42, nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_language_name(c.code), c.expected) << c.code;
  EXPECT_EQ(kMediaInfoLanguageNames.size(), 13u);
}

TEST(MediaValues, ReadNumbersTheWayTheLabelsNeedThem) {
  using namespace media_values;
  // A JSON number is cut to its whole part, but text has to be an integer already: "1920.0" below
  // gives nothing.
  Json width = 1920.7;
  EXPECT_EQ(whole_number_of(&width), 1920);
  Json text = " 1920 ";
  EXPECT_EQ(whole_number_of(&text), 1920);
  Json fraction = "1920.0";
  EXPECT_EQ(whole_number_of(&fraction), nullopt);
  Json decimal = " +002.3522 ";
  EXPECT_EQ(number_of(&decimal), 2.3522);
  Json no_number = "nan";
  EXPECT_EQ(number_of(&no_number), nullopt);
  // A boolean is not taken as 1 here, although media_info_clean writes it as "True".
  Json flag = true;
  EXPECT_EQ(number_of(&flag), nullopt);
  // Far outside the 64-bit range, where a conversion to integer would have no defined result.
  Json huge = 1e300;
  EXPECT_EQ(whole_number_of(&huge), nullopt);
}

TEST(MediaValues, FfprobeIntegersBeyond64BitsKeepTheirDigits) {
  using namespace media_values;
  // The values are 2^64 and -2^63 - 1, one past the unsigned and the signed 64-bit limits. Read as
  // doubles they would be rounded and could not be printed digit for digit.
  Json probe = parse_ffprobe_json(R"({"format": {"size": 18446744073709551616, "duration": -9223372036854775809}})");
  const Json& format = probe["format"];
  EXPECT_EQ(media_info_clean(format["size"]), "18446744073709551616");
  EXPECT_EQ(media_info_clean(format["duration"]), "-9223372036854775809");
  // 2^64 is a power of two, so a double holds it exactly and the comparison needs no tolerance.
  EXPECT_EQ(number_of(&format["size"]), 18446744073709551616.0);
  EXPECT_EQ(whole_number_of(&format["size"]), nullopt);
  EXPECT_TRUE(is_set(&format["size"]));
  // The whole output is one document: a NUL byte and what follows make it unreadable.
  EXPECT_THROW(parse_ffprobe_json(std::string("{}\0{\"format\": 1}", 16)), Json::parse_error);
}

}  // namespace
}  // namespace vesk

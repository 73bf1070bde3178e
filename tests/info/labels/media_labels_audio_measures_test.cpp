/*
 * Runs the audio, bitrate, size, start time and level helpers over tables of JSON inputs paired
 * with the expected text, number or missing value. Most tests loop over such a table and stream
 * the input into the failure message, so a broken row can be found by its values. The helpers
 * share no state here, and each call gets its whole input as arguments. Many rows feed null,
 * blank, zero or wrongly typed values, because those decide whether a label falls back, is cut
 * short or is left out.
 */
#include <gtest/gtest.h>

#include "app/info/labels/media_labels_audio.h"
#include "app/info/labels/media_labels_measures.h"

namespace vesk {
namespace {

using std::nullopt;
using std::optional;
using std::string;
using Rows = MediaInfoRows;

// The profile is trimmed, then appended to the codec, unless it already carries the codec's name
// and can stand alone: "AAC" with "LC" gives "AAC LC", but "AAC" with "HE-AAC" gives just
// "HE-AAC". A blank codec becomes "Unknown", while a blank profile adds nothing.
TEST(MediaInfoAudioLabel, CodecAndProfileWithoutRepeatingANameTheProfileCarries) {
  struct Case {
    // Both are Json rather than strings so that a row can pass null or a bare number, such as
    // profile 3 for "Opus 3".
    Json codec, profile;
    const char* label;
  };
  const Case cases[] = {
      {"AAC", nullptr, "AAC"},
      {"AAC", "  LC ", "AAC LC"},
      {"AAC", "HE-AAC", "HE-AAC"},
      {"AAC", "HE-AACv2", "HE-AAC v2"},
      {"AAC", "he-aacv2", "he-aacv2"},  // respelled only when exact
      {"DTS", "DTS", "DTS"},
      {"DTS", "DTS-HD MA", "DTS-HD MA"},
      {"TrueHD", "Dolby TrueHD + Dolby Atmos", "TrueHD Atmos"},
      {"E-AC-3", "Dolby Digital Plus + Dolby ATMOS", "E-AC-3 Atmos"},
      {"", "LC", "Unknown LC"},
      {nullptr, nullptr, "Unknown"},
      {"FLAC", "   ", "FLAC"},
      {"Opus", 3, "Opus 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_audio_label(c.codec, c.profile), c.label) << c.codec << c.profile;
}

// The codec name is matched without regard to case, the DTS profile with it: "FLAC" passes,
// "dts-hd ma" does not. Text after "DTS-HD MA" is tolerated, and a name that merely contains
// "flac" does not count.
TEST(MediaInfoAudioLossless, LosslessCodecsPcmAndDtsHdMa) {
  struct Case {
    Json codec_name, profile;
    bool lossless;
  };
  // clang-format off
  const Case cases[] = {
      {"flac", nullptr, true},         {"FLAC", nullptr, true},       {"alac", nullptr, true},
      {"truehd", "Dolby TrueHD + Dolby Atmos", true},                {"shorten", nullptr, true},
      {"pcm_s24le", nullptr, true},    {"pcm_mulaw", nullptr, true},  {"dts", "DTS-HD MA", true},
      {"dts", "DTS-HD MA + DTS:X", true},                             {"dts", "dts-hd ma", false},
      {"dts", "DTS-HD HRA", false},    {"dts", nullptr, false},       {"aac", "LC", false},
      {"libflac_x", nullptr, false},   {"", nullptr, false},          {nullptr, nullptr, false},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(media_info_audio_lossless(c.codec_name, c.profile), c.lossless) << c.codec_name << c.profile;
  // Pins the size of the set, so adding or removing a codec fails here until the number is updated
  // too.
  EXPECT_EQ(kMediaInfoLosslessAudio.size(), 9u);
}

// Three sources are tried in turn: the raw sample bits, the plain sample bits, then the digits in
// a pcm codec name. Zero, "N/A" and "24.0" count as no value and pass the turn on, so "24.0" with
// pcm_s32le ends at 32.
TEST(MediaInfoAudioBitDepth, SampleBitsThenPcmCodecName) {
  struct Case {
    Json stream;
    optional<std::int64_t> bits;
  };
  const Case cases[] = {
      {{{"bits_per_raw_sample", "24"}, {"bits_per_sample", 0}}, 24},
      {{{"bits_per_raw_sample", "0"}, {"bits_per_sample", 16}}, 16},
      {{{"bits_per_raw_sample", 24}, {"bits_per_sample", 32}}, 24},   // the raw value wins
      {{{"bits_per_raw_sample", 1}, {"codec_name", "dsd_lsbf"}}, 1},  // one-bit samples
      {{{"codec_name", "pcm_s24le"}}, 24},
      {{{"codec_name", "PCM_F32BE"}}, 32},
      {{{"codec_name", "pcm_u8"}}, 8},
      {{{"codec_name", "pcm_s16be_planar"}}, 16},
      {{{"codec_name", "pcm_alaw"}}, nullopt},
      {{{"codec_name", "pcm_mulaw"}}, nullopt},
      {{{"codec_name", "pcm_dvd"}}, nullopt},
      {{{"bits_per_raw_sample", "N/A"}, {"codec_name", "flac"}}, nullopt},
      {{{"bits_per_raw_sample", "24.0"}, {"codec_name", "pcm_s32le"}}, 32},
      {Json::object(), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_audio_bit_depth(c.stream), c.bits) << c.stream;
}

// Only a positive whole number is accepted from either source. Tag keys are compared without case,
// and the plain key or its "-eng" form is read; "BPS-fre" is ignored.
TEST(MediaInfoStreamBitrate, OwnBitRateElseMatroskaStatisticsTags) {
  struct Case {
    Json stream;
    optional<std::int64_t> bitrate;
  };
  const Case cases[] = {
      {{{"bit_rate", "128000"}}, 128000},
      {{{"bit_rate", "0"}, {"tags", {{"BPS", "5000"}}}}, 5000},
      {{{"tags", {{"BPS", "N/A"}, {"Bps-Eng", "128000"}}}}, 128000},
      {{{"tags", {{"BPS-fre", "128000"}}}}, nullopt},
      {{{"bit_rate", "-5"}, {"tags", {{"bps", "0"}}}}, nullopt},
      {{{"bit_rate", "12.5"}}, nullopt},
      {Json::object(), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_info_stream_bitrate(c.stream), c.bitrate) << c.stream;
}

// Zeros are kept here, unlike in media_info_stream_bitrate. A missing or unreadable duration falls
// back to the second argument, while a bitrate has no fallback and stays nullopt.
TEST(MediaInfoStreamDurationBitrate, OwnValuesWithoutContainerBitrate) {
  using R = StreamDurationBitrate;
  EXPECT_EQ(media_info_stream_duration_bitrate(Json::object(), 12.5), (R{12.5, nullopt}));
  EXPECT_EQ(media_info_stream_duration_bitrate(Json::object(), nullopt), (R{nullopt, nullopt}));
  EXPECT_EQ(media_info_stream_duration_bitrate(Json{{"duration", "0.000000"}, {"bit_rate", "0"}}, 12.5), (R{0.0, 0}));
  EXPECT_EQ(media_info_stream_duration_bitrate(Json{{"duration", "N/A"}, {"bit_rate", "N/A"}}, 3.0), (R{3.0, nullopt}));
  EXPECT_EQ(media_info_stream_duration_bitrate(Json{{"duration", "10.5"}, {"bit_rate", 64000}}, 3.0), (R{10.5, 64000}));
}

// 128000 bit/s for 50 s is 800000 bytes, or 781 KiB, and 10.0% of 8000000. A file size of 0 drops
// only the share, a share above 100% is not capped, and a bitrate or duration that is missing, or
// a zero duration, drops both rows.
TEST(MediaInfoStreamSizeFields, SizeAndShareOfTheFile) {
  struct Case {
    optional<double> bit_rate, duration;
    double file_size;
    Rows rows;
  };
  const Case cases[] = {
      {128000, 50.0, 0, {{"Stream size", "781 KiB"}}},
      {128000, 50.0, 8000000, {{"Stream size", "781 KiB"}, {"Stream size proportion", "10.0%"}}},
      {128000, 50.0, 3000000, {{"Stream size", "781 KiB"}, {"Stream size proportion", "26.7%"}}},
      {128000, 50.0, 640000, {{"Stream size", "781 KiB"}, {"Stream size proportion", "125.0%"}}},
      {nullopt, 50.0, 8000000, {}},
      {128000, 0.0, 8000000, {}},
      {128000, nullopt, 8000000, {}},
      {-1, 50.0, 8000000, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(media_info_stream_size_fields(c.bit_rate, c.duration, c.file_size), c.rows) << c.file_size;
}

// The limit applies to the absolute value, so -0.05 is hidden and -0.1 is shown.
TEST(MediaInfoStreamStartTime, ShownFromATenthOfASecond) {
  struct Case {
    Json start;
    const char* value;  // "" for no row
  };
  const Case cases[] = {{nullptr, ""},        {"N/A", ""},        {"0.000000", ""},   {"0.099", ""},
                        {"-0.05", ""},        {"0.1", "0.100 s"}, {"1.5", "1.500 s"}, {"-0.5", "-0.500 s"},
                        {"-0.1", "-0.100 s"}, {2, "2.000 s"}};
  for (const auto& c : cases) {
    Json stream = Json::object();
    // A null start leaves the key out altogether, which covers a stream without a start time.
    if (!c.start.is_null()) stream["start_time"] = c.start;
    Rows expected;
    if (*c.value) expected.push_back({"Start time", c.value});
    EXPECT_EQ(media_info_stream_start_time(stream), expected) << c.start;
  }
}

// H.264 levels are tenths (41 is 4.1, with 9 as "1b"), HEVC levels are thirtieths (153 / 30 =
// 5.1), and AV1 counts four steps per major level from 2.0 (13 is 2 + 3 and step 1, so 5.1).
// MPEG-2 numbers map to names, and one without a name, like 5, is shown as it is.
TEST(MediaInfoLevelLabel, PerCodecLevelNumbering) {
  struct Case {
    Json codec, level;
    optional<string> label;
  };
  // clang-format off
  const Case cases[] = {
      {"h264", 41, "4.1"},        {"h264", 10, "1.0"},        {"h264", 51, "5.1"},      {"h264", 9, "1b"},
      {"H264", "41", "4.1"},      {"h264", "4.1", nullopt},   {"hevc", 153, "5.1"},     {"hevc", 120, "4.0"},
      {"hevc", 93, "3.1"},        {"hevc", 186, "6.2"},       {"av1", 12, "5.0"},       {"av1", 8, "4.0"},
      {"av1", 13, "5.1"},         {"av1", 1, "2.1"},          {"av1", 0, nullopt},      {"mpeg2video", 8, "Main"},
      {"mpeg2video", 6, "High 1440"}, {"mpeg2video", 4, "High"}, {"mpeg2video", 10, "Low"}, {"mpeg2video", 5, "5"},
      {"vp9", 3, "3"},            {"h264", -99, nullopt},     {"h264", nullptr, nullopt}, {nullptr, 30, "30"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(media_info_level_label(c.codec, c.level), c.label) << c.codec << c.level;
}

}  // namespace
}  // namespace vesk

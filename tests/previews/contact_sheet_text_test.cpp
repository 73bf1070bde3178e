// The contact sheet's pure pieces: grid, value texts, fact rows, track
// groups and text fitting.
#include <gtest/gtest.h>

#include <ctime>

#include "app/previews/contact_sheet_frames.h"
#include "app/previews/contact_sheet_layout.h"
#include "app/previews/contact_sheet_rows.h"
#include "app/previews/contact_sheet_text_fit.h"
#include "app/previews/contact_sheet_values.h"

namespace vesk {
namespace {

// Among these cases, aspects of 1.25 and wider take 5 columns by 4 rows, 0.8 to 1.2 take 6 by 3,
// and 0.75 and narrower take 10 by 2. The thumb width is 1920 divided by the columns: 384, 320 or
// 192.
TEST(ContactSheetLayout, GridFollowsTheSourceShape) {
  struct Case {
    Json video;
    ContactSheetLayout want;
  };
  // Heights round up to an even number: 320 / 1.2 = 266.67 becomes 268. Extreme shapes stop at a
  // limit, so 2.39 and 32:9 share 166, and 1:3 gets the 342 of 9:16. A displayAspect that is no
  // positive number, such as "16:9" or 0, gives way to width over height: 720 / 576 = 1.25, and
  // 384 / 1.25 = 307.2 becomes 308. With neither usable, 16:9 is assumed.
  const Case cases[] = {
      {{{"displayAspect", 16.0 / 9.0}}, {5, 4, 384, 216}},
      {{{"displayAspect", 4.0 / 3.0}}, {5, 4, 384, 288}},
      {{{"displayAspect", 1.5}}, {5, 4, 384, 256}},
      {{{"displayAspect", 1.85}}, {5, 4, 384, 208}},
      {{{"displayAspect", 2.39}}, {5, 4, 384, 166}},
      {{{"displayAspect", 32.0 / 9.0}}, {5, 4, 384, 166}},
      {{{"displayAspect", 1.0}}, {6, 3, 320, 320}},
      {{{"displayAspect", 1.2}}, {6, 3, 320, 268}},
      {{{"displayAspect", 0.8}}, {6, 3, 320, 400}},
      {{{"displayAspect", 9.0 / 16.0}}, {10, 2, 192, 342}},
      {{{"displayAspect", 0.75}}, {10, 2, 192, 256}},
      {{{"displayAspect", 2.0 / 3.0}}, {10, 2, 192, 288}},
      {{{"displayAspect", 1.0 / 3.0}}, {10, 2, 192, 342}},
      {nullptr, {5, 4, 384, 216}},
      {Json::object(), {5, 4, 384, 216}},
      {{{"displayAspect", "x"}, {"width", "a"}, {"height", 5}}, {5, 4, 384, 216}},
      {{{"displayAspect", "1.5"}}, {5, 4, 384, 256}},
      {{{"displayAspect", "16:9"}, {"width", 720}, {"height", 576}}, {5, 4, 384, 308}},
      {{{"displayAspect", 0}, {"width", 1080}, {"height", 1920}}, {10, 2, 192, 342}},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_sheet_layout(c.video), c.want) << c.video.dump();
  EXPECT_EQ(contact_sheet_thumb_height({{"displayAspect", 16.0 / 9.0}}), 216);
  // A grid given by the caller replaces the one chosen from the shape: 1920 / 4 = 480 wide, and
  // 480 * 9 / 16 = 270 high.
  EXPECT_EQ(contact_sheet_layout({{"displayAspect", 16.0 / 9.0}}, 4, 5), (ContactSheetLayout{4, 5, 480, 270}));
  // Counts out of range are clamped, not refused: 0 columns become 1 and 99 rows become 10.
  EXPECT_EQ(contact_sheet_layout(nullptr, 0, 99), (ContactSheetLayout{1, 10, 1920, 1080}));
}

TEST(ContactSheetValues, Durations) {
  // Fractions of a second are cut, not rounded, so 3599.99 stays 59:59. Hours appear from 3600 on
  // and do not roll over into days: 90061 = 25 * 3600 + 61 gives 25:01:01. A numeric string counts
  // as a number, while zero is a real duration and not a missing one.
  const std::pair<Json, const char*> cases[] = {
      {nullptr, nullptr},  {"abc", nullptr},    {0, "00:00"},       {59.9, "00:59"},
      {61, "01:01"},       {125.7, "02:05"},    {3599.99, "59:59"}, {3600, "1:00:00"},
      {3725.4, "1:02:05"}, {90061, "25:01:01"}, {"61", "01:01"},    {Json::array(), nullptr},
  };
  for (const auto& [in, want] : cases) {
    auto got = sheet_duration_text(in);
    // A null expectation means that no text may come back at all, which differs from an empty
    // text.
    if (want) {
      EXPECT_EQ(got.value_or("<none>"), want) << in.dump();
    } else {
      EXPECT_FALSE(got) << in.dump();
    }
  }
}

TEST(ContactSheetValues, Timestamps) {
  struct Case {
    double s;
    bool hours;
    const char* want;
  };
  // The flag alone decides whether hours are shown. Without it they are dropped, so 3725 s
  // (1:02:05) reads 02:05, and with it even a short time gets a leading 0. Negative times are held
  // at zero.
  const Case cases[] = {{0, false, "00:00"},     {59.9, false, "00:59"},   {3725, false, "02:05"},
                        {3725, true, "1:02:05"}, {125.5, true, "0:02:05"}, {-3, true, "0:00:00"},
                        {-3, false, "00:00"},    {36000, true, "10:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(sheet_timestamp_text(c.s, c.hours), c.want) << c.s;
}

TEST(ContactSheetValues, SizesAndRates) {
  // The unit is chosen before rounding, so 1048575 bytes, just under 1 MiB, reads 1024 KiB. Values
  // keep about three significant digits: 123456789 / 1048576 = 117.7 becomes 118. TiB is the
  // largest unit, hence 2048 TiB.
  const std::pair<Json, const char*> sizes[] = {
      {nullptr, "0 B"},
      {0, "0 B"},
      {-1, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024 KiB"},
      {1048576, "1 MiB"},
      {1500000, "1.43 MiB"},
      {52428800, "50 MiB"},
      {123456789, "118 MiB"},
      {4831838208LL, "4.5 GiB"},
      {12345678901LL, "11.5 GiB"},
      {2251799813685248LL, "2048 TiB"},
  };
  for (const auto& [in, want] : sizes) EXPECT_EQ(sheet_size_text(in), want) << in.dump();

  // Rates step by 1000, not 1024. Ties go to the even digit: 2500 gives 2 kb/s but 3500 gives 4,
  // and 1.25 Mb/s gives 1.2. Here too the unit comes first, so 999999 reads 1000 kb/s. Zero and
  // negative rates give no text.
  const std::pair<Json, const char*> rates[] = {
      {nullptr, nullptr},    {0, nullptr},          {-5, nullptr},           {800, "800 b/s"},
      {1000, "1 kb/s"},      {2500, "2 kb/s"},      {3500, "4 kb/s"},        {128000, "128 kb/s"},
      {128500, "128 kb/s"},  {129500, "130 kb/s"},  {999999, "1000 kb/s"},   {1000000, "1.0 Mb/s"},
      {1250000, "1.2 Mb/s"}, {4500000, "4.5 Mb/s"}, {12345678, "12.3 Mb/s"}, {999, "999 b/s"},
  };
  for (const auto& [in, want] : rates) EXPECT_EQ(sheet_bitrate_text(in).value_or("<none>"), want ? want : "<none>");

  // Up to three decimals are kept and trailing zeros dropped, so 11025 keeps all three and 48000
  // shows none.
  const std::pair<Json, const char*> hz[] = {
      {nullptr, nullptr},  {0, nullptr},      {8000, "8 kHz"},     {11025, "11.025 kHz"}, {22050, "22.05 kHz"},
      {44100, "44.1 kHz"}, {48000, "48 kHz"}, {88200, "88.2 kHz"}, {100000, "100 kHz"},   {100, "0.1 kHz"}};
  for (const auto& [in, want] : hz) EXPECT_EQ(sheet_samplerate_text(in).value_or("<none>"), want ? want : "<none>");
}

TEST(ContactSheetValues, Channels) {
  struct Case {
    Json channels, layout;
    const char* want;
  };
  // A named layout wins over the count and is matched without regard to case. A layout with no
  // special name passes through unchanged, and an empty one leaves the count to decide, where 0
  // yields nothing.
  const Case cases[] = {
      {nullptr, nullptr, nullptr}, {0, "", nullptr},        {1, nullptr, "Mono"},    {2, nullptr, "Stereo"},
      {6, nullptr, "6 channels"},  {2, "stereo", "Stereo"}, {2, "STEREO", "Stereo"}, {6, "5.1(side)", "5.1(side)"},
      {nullptr, "mono", "Mono"}};
  for (const auto& c : cases) {
    EXPECT_EQ(sheet_channels_text(c.channels, c.layout).value_or("<none>"), c.want ? c.want : "<none>");
  }
}

TEST(ContactSheetRows, GeneralAndVideo) {
  // The size is printed even when absent, unlike the other parts, which are left out.
  EXPECT_EQ(sheet_general_line(Json::object()), "0 B");
  // A modification time too large for a calendar date drops that part and leaves the rest of the
  // line intact.
  EXPECT_EQ(sheet_general_line({{"container", "MKV"}, {"size", 1536}, {"modifiedAt", 1e300}}), "MKV \u00b7 1.5 KiB");
  time_t t = 1772668800;  // 2026-03-05 00:00 UTC
  struct tm local {};
  // The expected date is built in local time, because a fixed string would fail in time zones
  // where this instant falls on another day.
  localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%d %b %Y", &local);
  EXPECT_EQ(sheet_general_line({{"container", "MKV"},
                                {"duration", 6727.5},
                                {"size", 4692251771LL},
                                {"bitrate", 5600000},
                                {"modifiedAt", static_cast<double>(t)}}),
            std::string("MKV \u00b7 1:52:07 \u00b7 4.37 GiB \u00b7 5.6 Mb/s \u00b7 Modified ") + date);
  EXPECT_EQ(sheet_general_line({{"duration", 0}, {"size", 0}}), "00:00 \u00b7 0 B");

  EXPECT_EQ(sheet_video_line({{"codec", "H.265"},
                              {"profile", "Main 10"},
                              {"width", 3840},
                              {"height", 2160},
                              {"aspectRatio", "16:9"},
                              {"frameRate", 23.976},
                              {"frameRateMode", "CFR"},
                              {"bitDepth", 10},
                              {"chroma", "4:2:0"},
                              {"colorPrimaries", "bt2020"},
                              {"hdr", "HDR10"}}),
            "H.265 (Main 10) \u00b7 3840\u00d72160 \u00b7 16:9 \u00b7 23.976 fps (CFR) \u00b7 10-bit \u00b7 4:2:0 "
            "\u00b7 BT.2020 HDR10");
  // Some parts depend on others: a profile needs a codec, a frame rate mode needs a rate, and a
  // size needs both sides. A missing aspectRatio is worked out from the size, so 1920 by 1080 adds
  // 16:9. Primaries and HDR share one part, joined by a space.
  const std::pair<Json, const char*> cases[] = {
      {Json::object(), ""},
      {{{"profile", "High"}}, ""},
      {{{"codec", "VP9"}}, "VP9"},
      {{{"width", 1920}, {"height", 1080}}, "1920\u00d71080 \u00b7 16:9"},
      {{{"width", 1920}}, ""},
      {{{"frameRate", 25}, {"frameRateMode", "VFR"}}, "25.0 fps (VFR)"},
      {{{"frameRateMode", "VFR"}}, ""},
      {{{"colorPrimaries", "BT709"}}, "BT.709"},
      {{{"colorPrimaries", "smpte240m"}}, "SMPTE240M"},
      {{{"colorPrimaries", "bt2020"}, {"hdr", "Dolby Vision 8.4 / HLG"}}, "BT.2020 Dolby Vision 8.4 / HLG"},
      {{{"hdr", "HDR10"}}, "HDR10"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sheet_video_line(in), want) << in.dump();
}

TEST(ContactSheetRows, AudioAndSubtitles) {
  EXPECT_EQ(sheet_audio_line({{"codec", "AAC"},
                              {"label", "AAC LC"},
                              {"channelLayout", "stereo"},
                              {"sampleRate", 48000},
                              {"bitrate", 128000}}),
            "AAC LC \u00b7 Stereo \u00b7 48 kHz \u00b7 128 kb/s");
  EXPECT_EQ(sheet_audio_line(Json::object()), "");
  // The label counts only alongside a codec, so here it is ignored and the channels stand alone.
  EXPECT_EQ(sheet_audio_line({{"label", "AAC LC"}, {"channels", 2}}), "Stereo");
  EXPECT_EQ(sheet_audio_line({{"bitrate", 96000}, {"sampleRate", 0}}), "96 kb/s");
  EXPECT_FALSE(sheet_subtitles_line(Json::array()));
  EXPECT_FALSE(sheet_subtitles_line(nullptr));
  // Format and the forced mark share one pair of parentheses, and a track without a language is
  // still listed, as Unknown.
  EXPECT_EQ(sheet_subtitles_line(Json::array({{{"language", "English"}, {"format", "SRT"}, {"forced", true}},
                                              {{"language", "French"}, {"forced", true}},
                                              {{"format", "PGS"}},
                                              Json::object()})),
            "English (SRT, Forced) \u00b7 French (Forced) \u00b7 Unknown (PGS) \u00b7 Unknown");
}

TEST(ContactSheetRows, TrackGroups) {
  Json ac3 = {{"label", "AC-3"}, {"channelLayout", "5.1"}};
  // The track is taken by value, so the shared template stays unchanged between calls. A null
  // argument leaves its key out altogether.
  auto track = [](Json t, const char* language, const char* title) {
    if (language) t["language"] = language;
    if (title) t["title"] = title;
    return t;
  };
  Json groups = sheet_audio_groups(
      Json::array({track(ac3, "German", nullptr), track(ac3, "French", nullptr), track(ac3, "Spanish", nullptr)}));
  EXPECT_EQ(groups, Json::parse(R"([{"label":"AC-3 5.1","items":["German","French","Spanish"]}])"));
  Json aac = {{"codec", "AAC"}, {"channels", 2}};
  // A title is added where a language repeats within its group: English occurs twice under AAC, so
  // the trimmed Commentary tells the two apart, while the lone French track loses its title.
  groups = sheet_audio_groups(
      Json::array({track(aac, "English", nullptr), track(aac, "English", " Commentary "), track(ac3, "English", "Main"),
                   track(aac, "French", "Other"), Json::object(), track(ac3, nullptr, nullptr)}));
  EXPECT_EQ(groups[0]["label"], "AAC Stereo");
  EXPECT_EQ(groups[0]["items"], Json::array({"English", "English (Commentary)", "French"}));
  // Repeats are counted per group, so the English tracks under AAC do not bring in the title Main.
  // The AC-3 track without a language joins the group but adds no item.
  EXPECT_EQ(groups[1], Json::parse(R"({"label":"AC-3 5.1","items":["English"]})"));
  EXPECT_EQ(groups[2], Json::parse(R"({"label":"","items":[]})"));
  EXPECT_EQ(sheet_audio_groups(nullptr), Json::array());

  // Subtitles that lack a language do get an item, unlike audio tracks. The forced mark is part of
  // the compared name, so Unknown and Unknown (Forced) are not repeats.
  Json subs = sheet_subtitle_groups(
      Json::array({{{"format", "ASS"}, {"language", "English"}, {"forced", true}, {"title", "Signs"}},
                   {{"format", "ASS"}, {"language", "English"}, {"forced", true}, {"title", "Songs"}},
                   {{"format", "SRT"}},
                   {{"format", "SRT"}, {"forced", true}}}));
  // The raw string needs its own delimiter, since the text holds a closing parenthesis followed by
  // a quote, which would end a plain one.
  const Json want = Json::parse(R"j([{"label":"ASS","items":["English (Forced) (Signs)","English (Forced) (Songs)"]},
                                   {"label":"SRT","items":["Unknown","Unknown (Forced)"]}])j");
  EXPECT_EQ(subs, want);
}

TEST(ContactSheetTextFit, EstimateAndCut) {
  EXPECT_DOUBLE_EQ(sheet_text_width_estimate("abcdefghij", 6.8), 67.99999999999999);
  // Widths add up per character, with these wide ones counted 1.9 times: 4 * 14.5 * 1.9 = 110.2.
  EXPECT_DOUBLE_EQ(sheet_text_width_estimate("\u4e2d\u6587\u6807\u9898", 14.5), 4 * 14.5 * 1.9);
  // Characters are counted, not bytes: these three take six bytes in UTF-8 yet measure 30.
  EXPECT_DOUBLE_EQ(sheet_text_width_estimate("\u00e9\u00e8\u00ea", 10), 30);
  EXPECT_DOUBLE_EQ(sheet_text_width_estimate("", 10), 0);
  struct Case {
    const char* text;
    double px, width;
    const char* want;
  };
  // The ellipsis takes its own share of the width: of 55, 45 is left, which holds four letters.
  // Blanks before it are trimmed, so "abc " becomes "abc" plus the ellipsis. An exact fit is not
  // cut, and trailing blanks alone do not force a cut. A wide character needs 19, so a width of 25
  // leaves too little and 30 leaves just enough.
  const Case cases[] = {
      {"abcdefghij", 10, 55, "abcd\u2026"},
      {"abc defghij", 10, 55, "abc\u2026"},
      {"abcde", 10, 50, "abcde"},
      {"abcdef", 10, 10, "\u2026"},
      {"abc    ", 10, 60, "abc    "},
      {"\u4e2d\u6587", 10, 25, "\u2026"},
      {"\u4e2d\u6587", 10, 30, "\u4e2d\u2026"},
      {"", 10, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sheet_fit_text(c.text, c.px, c.width), c.want) << c.text;
}

TEST(ContactSheetFrames, TimesFiltersAndToneMapping) {
  // Each thumb is taken from the middle of its slice, with the index counted from 0: 100 / 20 *
  // 0.5 = 2.5, and 600 / 20 * 19.5 = 585. The last one therefore stays clear of the end of the
  // video.
  EXPECT_DOUBLE_EQ(contact_sheet_thumb_time(100, 20, 0), 2.5);
  EXPECT_DOUBLE_EQ(contact_sheet_thumb_time(600, 20, 19), 585);
  // Pixels are made square first, at an even width. The picture is then scaled to cover the cell
  // and the excess cropped, so no bars appear.
  EXPECT_EQ(contact_sheet_thumb_filter({5, 4, 384, 216}, ""),
            "scale='trunc(iw*sar/2)*2':ih,setsar=1,scale=384:216:force_original_aspect_ratio=increase,crop=384:216");
  std::string hdr10 = contact_sheet_tonemap_prefix({{"hdr", "HDR10"}});
  EXPECT_EQ(hdr10.rfind("setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc,zscale=t=linear", 0),
            0u);
  // The trailing comma lets the prefix be put straight before the other filters of the chain.
  EXPECT_EQ(hdr10.back(), ',');
  // Primaries named by the video replace the bt2020 used when there are none.
  EXPECT_NE(contact_sheet_tonemap_prefix({{"hdr", "HLG"}, {"colorPrimaries", "bt709"}})
                .find("color_primaries=bt709:color_trc=arib-std-b67"),
            std::string::npos);
  // The HDR name must match exactly; containing HDR10 or HLG is not enough to turn tone mapping
  // on.
  for (const char* other : {"HDR10+", "Dolby Vision 8.4 / HLG", ""}) {
    EXPECT_EQ(contact_sheet_tonemap_prefix({{"hdr", other}}), "") << other;
  }
  EXPECT_TRUE(contact_sheet_thumb_filter({5, 4, 384, 216}, hdr10).ends_with("format=yuv420p"));
}

}  // namespace
}  // namespace vesk

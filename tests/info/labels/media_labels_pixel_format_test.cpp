/*
 * Checks what is read from an ffmpeg pixel format name: bit depth, chroma subsampling and whether
 * there is alpha. The three readers work on the name alone, except that the depth reader also
 * takes a bit count reported by the decoder and prefers it when it is usable. Names are matched
 * whatever their case, and an empty name gives no depth, no subsampling and no alpha. The tables
 * mix look-alike names on purpose, since the same digits mean depth in one family and layout in
 * another.
 */
#include "app/info/labels/media_labels_pixel_format.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// The decoder's count is taken as a number or as text with blanks around it, and 32 is the highest
// accepted value shown. For yuv420p10le the counts "0", "33" and "N/A" are passed over and the
// name gives 10. A fractional 10.5 is refused rather than cut to 10, so yuv420p falls back to 8.
TEST(MediaInfoBitDepth, DecoderValueWinsWhenUsable) {
  struct Case {
    const char* pix_fmt;
    Json bits;
    optional<int> expected;
  };
  // clang-format off
  const Case cases[] = {
      {"yuv420p", "10", 10},     {"yuv420p", " 12 ", 12},    {"yuv420p", 10, 10},    {"yuv420p", "32", 32},
      {"yuv420p10le", "0", 10},  {"yuv420p10le", "33", 10},  {"yuv420p10le", "N/A", 10},
      {"yuv420p10le", 0, 10},    {"yuv420p10le", nullptr, 10}, {"yuv420p10le", "", 10},
      {"yuv420p", 10.5, 8},      {"", nullptr, nullopt},     {"", "8", 8},           {"", "N/A", nullopt},
  };
  // clang-format on
  for (const auto& c : cases)
    EXPECT_EQ(media_info_bit_depth_from_pix_fmt(c.pix_fmt, c.bits), c.expected) << c.pix_fmt << " " << c.bits;
}

// Digits in a name count different things. In rgb48le they cover three channels, 48 / 3 = 16, and
// in rgba64be four, 64 / 4 = 16; in yuv420p10le the 420 is the subsampling and the depth is the 10
// after the p. Names with no depth of their own, such as yuv420p or nv12, give 8.
TEST(MediaInfoBitDepth, ReadFromTheName) {
  struct Case {
    const char* pix_fmt;
    // A plain int compared with an optional result, so a name that yields nothing fails as well.
    int expected;
  };
  // clang-format off
  const Case cases[] = {
      {"nv12", 8},        {"nv21", 8},         {"nv20le", 10},      {"p010le", 10},    {"p016be", 16},
      {"p012le", 12},     {"p210le", 10},      {"p410le", 10},      {"y210le", 10},    {"y212le", 12},
      {"xv30le", 10},     {"xv36le", 12},      {"rgba64be", 16},    {"bgra64le", 16},  {"rgb48le", 16},
      {"rgb24", 8},       {"bgr24", 8},        {"rgb565le", 5},     {"bgr555be", 5},   {"rgb444le", 4},
      {"bgr8", 3},        {"rgb4", 1},         {"rgb4_byte", 8},    {"x2rgb10le", 10}, {"x2bgr10le", 10},
      {"bgra", 8},        {"argb", 8},         {"0rgb", 8},         {"rgb0", 8},       {"abgr", 8},
      {"grayf32le", 32},  {"rgbaf16le", 16},   {"gbrpf32be", 32},   {"monow", 1},      {"monob", 1},
      {"yuv420p10le", 10}, {"yuva444p9be", 9}, {"gray16be", 16},    {"gbrap12le", 12}, {"pal8", 8},
      {"yuv420p", 8},     {"yuyv422", 8},      {"uyvy422", 8},      {"uyyvyy411", 8},  {"gray", 8},
      {"gbrp", 8},        {"YUV420P10LE", 10}, {"NV12", 8},         {"ya16be", 16},    {"ya8", 8},
      {"gray0016", 16},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(media_info_bit_depth_from_pix_fmt(c.pix_fmt), c.expected) << c.pix_fmt;
}

// In the p010, p210 and p410 names the first digit selects the subsampling, 4:2:0, 4:2:2 and
// 4:4:4, while the rest is the depth. nv16 is 4:2:2 but p016be is 4:2:0, so the digits cannot be
// read without their prefix. RGB, gray and palette formats have no subsampling and give nothing.
TEST(MediaInfoChroma, SubsamplingFromTheName) {
  struct Case {
    const char* pix_fmt;
    optional<string> expected;
  };
  // clang-format off
  const Case cases[] = {
      {"yuv420p", "4:2:0"},   {"yuvj420p", "4:2:0"},  {"yuva420p", "4:2:0"},  {"yuv420p10le", "4:2:0"},
      {"yuv422p", "4:2:2"},   {"yuvj422p", "4:2:2"},  {"yuv444p12be", "4:4:4"}, {"yuv440p", "4:4:0"},
      {"yuvj440p", "4:4:0"},  {"yuv410p", "4:1:0"},   {"yuv411p", "4:1:1"},   {"uyyvyy411", "4:1:1"},
      {"p010le", "4:2:0"},    {"nv21", "4:2:0"},      {"nv12", "4:2:0"},      {"p016be", "4:2:0"},
      {"nv16", "4:2:2"},      {"nv20le", "4:2:2"},    {"y210le", "4:2:2"},    {"p210be", "4:2:2"},
      {"uyvy422", "4:2:2"},   {"yuyv422", "4:2:2"},   {"yvyu422", "4:2:2"},   {"nv24", "4:4:4"},
      {"nv42", "4:4:4"},      {"p410le", "4:4:4"},    {"xv30le", "4:4:4"},    {"vuya", "4:4:4"},
      {"vuyx", "4:4:4"},      {"ayuv64le", "4:4:4"},  {"rgb24", nullopt},     {"gbrp10le", nullopt},
      {"gray16le", nullopt},  {"pal8", nullopt},      {"", nullopt},          {"YUVJ420P", "4:2:0"},
      // Passes the yuv prefix test without a table row: no later rule is tried.
      {"yuv400p", nullopt},   {"yuva441p", nullopt},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(media_info_chroma_from_pix_fmt(c.pix_fmt), c.expected) << c.pix_fmt;
}

TEST(MediaInfoAlpha, FamiliesWithAnAlphaPlane) {
  for (const char* yes : {"rgba", "rgba64le", "bgra", "argb", "abgr", "yuva420p", "yuva444p10le", "YUVA420P", "ya8",
                          "ya16be", "gbrap", "gbrap10le", "ayuv64le", "vuya", "rgbaf16le"})
    EXPECT_TRUE(media_info_pix_fmt_has_alpha(yes)) << yes;
  // The 0 in rgb0 and 0rgb is a padding byte, not alpha. "yab" shows that starting with "ya" is
  // not enough, and "gray" that a letter a somewhere in the name is not either.
  for (const char* no : {"rgb24", "rgb0", "0rgb", "gbrp", "yuv420p", "gray", "pal8", "", "yab"})
    EXPECT_FALSE(media_info_pix_fmt_has_alpha(no)) << no;
}

}  // namespace
}  // namespace vesk

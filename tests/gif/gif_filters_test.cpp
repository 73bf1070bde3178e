/*
 * Checks the text of the ffmpeg filters built for a GIF: the frame chain, palettegen, paletteuse
 * and the crop. Whole strings are compared, so a filter moved, added or dropped shows up, as does
 * a number printed another way. The first chain test fills FilterChainOptions by hand; the second
 * reaches the same kind of chain from GifParams, GifRenderSource and GifTier.
 */
#include "app/gif/gif_filters.h"

#include <gtest/gtest.h>

#include "app/gif/gif_render.h"

namespace vesk::gif {

TEST(GifFilters, ChainsInTheirOrder) {
  FilterChainOptions plain;
  plain.keep_alpha = true;
  FilterChainOptions portrait = plain;
  // Portrait makes the 480 the width, and the -1 leaves the other side to the aspect ratio.
  portrait.portrait = true;
  FilterChainOptions unscaled = plain;
  unscaled.height = 0;
  // keep_alpha stays unset here, so the expected chain ends in format=rgb24.
  FilterChainOptions full;
  full.speed = 2.0;
  full.crop = CropZone{0.1, 0.2, 0.5, 0.5};
  full.color_fix = "F";
  full.direction = "reverse";
  FilterChainOptions slow = plain;
  slow.speed = 0.25;
  FilterChainOptions boomerang;
  boomerang.direction = "boomerang";
  struct Case {
    FilterChainOptions o;
    std::string want;
  };
  const Case cases[] = {
      {plain, "fps=15:eof_action=pass,scale=-1:480:flags=lanczos"},
      {portrait, "fps=15:eof_action=pass,scale=480:-1:flags=lanczos"},
      {unscaled, "fps=15:eof_action=pass"},
      {full,
       "F,setpts=PTS/2,crop=iw*0.5:ih*0.5:iw*0.1:ih*0.2,fps=15:eof_action=pass,scale=-1:480:flags=lanczos,reverse,"
       "format=rgb24"},
      {slow, "setpts=PTS/0.25,fps=15:eof_action=pass,scale=-1:480:flags=lanczos"},
      {boomerang,
       std::string("fps=15:eof_action=pass,scale=-1:480:flags=lanczos,") + kBoomerangGraph + ",format=rgb24"},
  };
  for (const Case& c : cases) EXPECT_EQ(gif_filter_chain(c.o), c.want);
}

// A render's chain: the record's choices, the source's facts, the tier's
// frame rate and height.
TEST(GifFilters, TierChainTakesTheRecordTheSourceAndTheTier) {
  GifParams p;
  p.scale_algo = "bicubic";
  p.alpha_option = "alpha_threshold=128";
  p.speed = 2.0;
  p.direction = "reverse";
  p.crop = CropZone{0.1, 0.2, 0.5, 0.5};
  GifRenderSource s;
  s.params = &p;
  s.color_fix = "F";
  s.portrait = true;
  EXPECT_EQ(
      tier_filter_chain(s, GifTier{10, 240, 64, 0}),
      "F,setpts=PTS/2,crop=iw*0.5:ih*0.5:iw*0.1:ih*0.2,fps=10:eof_action=pass,scale=240:-1:flags=bicubic,reverse");
  // Without an alpha option the chain gains format=rgb24; the tier height 0 below drops the scale
  // filter, and the algorithm with it.
  p.alpha_option = "";
  s.portrait = false;
  EXPECT_EQ(tier_filter_chain(s, GifTier{12, 0, 64, 0}),
            "F,setpts=PTS/2,crop=iw*0.5:ih*0.5:iw*0.1:ih*0.2,fps=12:eof_action=pass,reverse,format=rgb24");
}

// palettegen reserves a transparent slot by default and refuses a maximum of 2 with it. Opaque
// requests for 1 or 2 colours therefore turn the slot off, and those with alpha get 3: two colours
// plus the transparent one.
TEST(GifFilters, Palettes) {
  struct Case {
    int colors;
    bool alpha;
    const char* want;
  };
  const Case cases[] = {
      {256, false, "palettegen=max_colors=256"},
      {3, false, "palettegen=max_colors=3"},
      {2, false, "palettegen=max_colors=2:reserve_transparent=0"},
      {1, false, "palettegen=max_colors=2:reserve_transparent=0"},
      {2, true, "palettegen=max_colors=3"},
      {1, true, "palettegen=max_colors=3"},
  };
  for (const Case& c : cases) EXPECT_EQ(gif_palettegen_filter(c.colors, c.alpha), c.want);
}

// Colons join the options, outer blanks are trimmed, and with no option the bare filter name
// remains.
TEST(GifFilters, PaletteUse) {
  struct Case {
    const char* dither;
    const char* alpha;
    const char* want;
  };
  const Case cases[] = {
      {"dither=sierra2_4a", "", "paletteuse=dither=sierra2_4a"},
      {"dither=sierra2_4a", "-alpha_threshold 128", "paletteuse=dither=sierra2_4a:alpha_threshold=128"},
      {"", "alpha_threshold=128", "paletteuse=alpha_threshold=128"},
      {"", "", "paletteuse"},
      {"  dither=bayer  ", "", "paletteuse=dither=bayer"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_paletteuse_filter(c.dither, c.alpha), c.want);
}

// Six significant digits without trailing zeros: 1/3 gives 0.333333, and 1234567 rounds to
// 1.23457e+06.
TEST(GifFilters, NumbersAsPrintfG) {
  EXPECT_EQ(gif_crop_filter(CropZone{0, 0, 1.0 / 3, 0.5}), "crop=iw*0.333333:ih*0.5:iw*0:ih*0");
  EXPECT_EQ(general_number(2.0), "2");
  EXPECT_EQ(general_number(0.00005), "5e-05");
  EXPECT_EQ(general_number(1234567), "1.23457e+06");
}

}  // namespace vesk::gif

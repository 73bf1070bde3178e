// The base edit chain: its order, its defaults and the WebP edge limit.
#include "app/image/image_base_filters.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string kStrip = "sidedata=mode=delete:type=31";
// The picture is split in two: one copy becomes the background, the other is laid over it.
// Converting the background to rgb24 first drops its alpha, so the box covers it with solid white.
const std::string kWhite =
    "split[veskfg][veskbg];[veskbg]format=rgb24,drawbox=c=white@1:t=fill[veskbg2];[veskbg2][veskfg]overlay=format=auto";

// The min() calls keep small pictures from being enlarged, and "decrease" keeps the proportions:
// with n = 1080, 4000x3000 becomes 1080x810 and 800x600 stays. The quotes stop ffmpeg from reading
// the commas inside min() as filter separators.
std::string scale(int n) {
  std::string s = std::to_string(n);
  return "scale=w='min(" + s + ",iw)':h='min(" + s + ",ih)':force_original_aspect_ratio=decrease:flags=lanczos";
}

TEST(ImageBaseFilters, WorkedExample) {
  // The order matters: the crop works on the turned picture and the edge limit on the cropped one.
  // A 4000x3000 photo turns to 3000x4000, is cut to 3000x3000 and shrinks to 1080x1080.
  Json p = {{"rotate", "cw90"}, {"crop_ratio", "1:1"}, {"max_edge", "1080"}};
  EXPECT_EQ(image_base_filters(p, "jpeg", true),
            kStrip + ",transpose=1,crop=w='max(1,min(iw,trunc(ih*(1/1))))':h='max(1,min(ih,trunc(iw/(1/1))))'," +
                scale(1080) + "," + kWhite);
}

// Where ffmpeg's drawbox fills alpha pictures, the background copy is
// filled in place with replace mode.
TEST(ImageBaseFilters, WorkedExampleWithDrawboxReplace) {
  Json p = {{"rotate", "cw90"}, {"crop_ratio", "1:1"}, {"max_edge", "1080"}};
  // Spelled out in full, so this check does not lean on the constants above. There is no
  // format=rgb24 here, because replace=1 overwrites the alpha along with the colour.
  EXPECT_EQ(
      image_base_filters(p, "jpeg", true, std::nullopt, BackgroundFill::DrawboxReplace),
      "sidedata=mode=delete:type=31,transpose=1,crop=w='max(1,min(iw,trunc(ih*(1/1))))':h='max(1,min(ih,trunc(iw/"
      "(1/1))))',scale=w='min(1080,iw)':h='min(1080,ih)':force_original_aspect_ratio=decrease:flags=lanczos,split["
      "veskfg][veskbg];[veskbg]drawbox=c=white@1:replace=1:t=fill[veskbg2];[veskbg2][veskfg]overlay=format=auto");
  // A picture without alpha needs no background, so the fill mode alone adds no filter.
  EXPECT_EQ(image_base_filters({{"metadata", "keep"}}, "jpeg", false, std::nullopt, BackgroundFill::DrawboxReplace),
            std::nullopt);
}

TEST(ImageBaseFilters, Table) {
  struct Case {
    // Names match exactly: "KEEP" still strips the metadata, and "CW90" or "5:4" adds nothing. An
    // edge is read with spaces around it, but 16385 is ignored, not lowered.
    Json params;
    const char* container;
    // Alpha brings in a white background for jpeg, avif and 24-bit bmp. The png and 32-bit bmp
    // rows keep their transparency unless a background is named.
    bool alpha;
    // Counts for WebP, whose sides end at 16383: 16384x100 is scaled and 16383x100 is not. The
    // smaller of this limit and max_edge wins, so 4000 stays 4000 and 16384 becomes 16383.
    std::optional<ImageSize> size;
    // No value means no filter at all, which differs from an empty chain.
    std::optional<std::string> chain;
  };
  // clang-format off
  const Case cases[] = {
      {{}, "png", false, std::nullopt, kStrip},
      {{{"metadata", "keep"}}, "png", false, std::nullopt, std::nullopt},
      {{{"metadata", "KEEP"}}, "png", false, std::nullopt, kStrip},
      {{{"metadata", "keep"}, {"rotate", "CW90"}, {"crop_ratio", "5:4"}}, "png", false, std::nullopt, std::nullopt},
      {{{"metadata", "keep"}, {"rotate", "180"}}, "png", false, std::nullopt, "hflip,vflip"},
      {{{"metadata", "keep"}, {"crop_ratio", "16:9"}}, "png", false, std::nullopt,
       "crop=w='max(1,min(iw,trunc(ih*(16/9))))':h='max(1,min(ih,trunc(iw/(16/9))))'"},
      {{{"metadata", "keep"}, {"max_edge", " 800 "}}, "png", false, std::nullopt, scale(800)},
      {{{"metadata", "keep"}, {"max_edge", "16"}}, "png", false, std::nullopt, scale(16)},
      {{{"metadata", "keep"}, {"max_edge", "16385"}}, "png", false, std::nullopt, std::nullopt},
      {{{"metadata", "keep"}}, "webp", false, ImageSize{20000, 10000}, scale(16383)},
      {{{"metadata", "keep"}}, "webp", false, ImageSize{16383, 100}, std::nullopt},
      {{{"metadata", "keep"}}, "webp", false, ImageSize{16384, 100}, scale(16383)},
      {{{"metadata", "keep"}, {"max_edge", "16384"}}, "webp", false, ImageSize{20000, 10000}, scale(16383)},
      {{{"metadata", "keep"}, {"max_edge", "4000"}}, "webp", false, ImageSize{20000, 10000}, scale(4000)},
      {{{"metadata", "keep"}}, "jpeg2000", false, ImageSize{20000, 10000}, std::nullopt},
      {{{"metadata", "keep"}}, "png", true, std::nullopt, std::nullopt},
      {{{"metadata", "keep"}}, "jpeg", true, std::nullopt, kWhite},
      {{{"metadata", "keep"}}, "avif", true, std::nullopt, kWhite},
      {{{"metadata", "keep"}, {"color_depth", "24bit"}}, "bmp", true, std::nullopt, kWhite},
      {{{"metadata", "keep"}, {"color_depth", "32bit"}}, "bmp", true, std::nullopt, std::nullopt},
      {{{"metadata", "keep"}, {"background", "black"}}, "png", true, std::nullopt,
       "split[veskfg][veskbg];[veskbg]format=rgb24,drawbox=c=black@1:t=fill[veskbg2];[veskbg2][veskfg]overlay=format=auto"},
      {{{"metadata", "keep"}, {"background", "black"}}, "jpeg", false, std::nullopt, std::nullopt},
      {{{"max_edge", "50"}}, "jpeg", true, std::nullopt, kStrip + "," + scale(50) + "," + kWhite},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(image_base_filters(c.params, c.container, c.alpha, c.size), c.chain)
        << c.params.dump() << " " << c.container << " alpha=" << c.alpha;
}

}  // namespace
}  // namespace vesk

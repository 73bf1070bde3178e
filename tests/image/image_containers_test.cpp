// The argument lists of the nine containers, the merge of the base edits
// under one "-vf", and the JPEG 2000 level count.
#include "app/image/image_containers.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Builds a container's arguments with fixed file names, checks the input part at the front and the
// output at the end, and returns what lies between. The table below then lists only what is
// particular to each container.
ImageArgs middle_of(const char* container, const Json& params = Json::object()) {
  std::optional<ContainerSpec> spec = container_spec(container, params);
  EXPECT_TRUE(spec) << container;
  // EXPECT_TRUE records a failure but carries on, so this keeps an empty optional from being read.
  if (!spec) return {};
  ImageArgs args = spec->build_args("in.png", "out");
  EXPECT_EQ(ImageArgs(args.begin(), args.begin() + 3), (ImageArgs{"-y", "-i", "in.png"}));
  EXPECT_EQ(args.back(), "out");
  return ImageArgs(args.begin() + 3, args.end() - 1);
}

TEST(ImageContainers, EachContainersListAndExtension) {
  struct Case {
    const char* container;
    // Numbers beyond an encoder's range are held to its end: jpeg quality 90 gives 31 and avif 70
    // gives 63. Two gif colours are raised to 3, and an empty quality counts as unset.
    Json params;
    const char* ext;
    ImageArgs middle;
  };
  // One copy of the picture yields the palette and the other is drawn with it. The split is needed
  // because a filter output can feed only one input.
  const std::string gif_graph =
      "split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=sierra2_4a:alpha_threshold=128";
  // clang-format off
  const Case cases[] = {
      {"jpeg", {}, ".jpg", {"-c:v", "mjpeg", "-q:v", "5", "-huffman", "optimal", "-pix_fmt", "yuvj420p"}},
      {"jpeg", {{"quality", 90}, {"chroma_subsampling", "444"}}, ".jpg",
       {"-c:v", "mjpeg", "-q:v", "31", "-huffman", "optimal", "-pix_fmt", "yuvj444p"}},
      {"jpeg", {{"quality", ""}}, ".jpg", {"-c:v", "mjpeg", "-q:v", "5", "-huffman", "optimal", "-pix_fmt", "yuvj420p"}},
      {"png", {}, ".png", {"-c:v", "png", "-compression_level", "6", "-pred", "mixed"}},
      {"webp", {}, ".webp", {"-c:v", "libwebp", "-lossless", "0", "-quality", "80", "-compression_level", "6",
                             "-preset", "none"}},
      {"exr", {{"compression", "6"}}, ".exr", {"-c:v", "exr", "-compression", "zip16", "-format", "float"}},
      {"tiff", {{"color_depth", "16bit"}}, ".tiff", {"-c:v", "tiff", "-compression_algo", "deflate", "-pix_fmt", "rgba64le"}},
      {"tiff", {}, ".tiff", {"-c:v", "tiff", "-compression_algo", "deflate", "-vf", "format=pix_fmts=rgb24|rgba"}},
      {"bmp", {{"color_depth", "32bit"}}, ".bmp", {"-c:v", "bmp"}},
      {"bmp", {{"color_depth", "8bit"}}, ".bmp", {"-c:v", "bmp", "-pix_fmt", "pal8"}},
      {"gif", {}, ".gif", {"-vf", gif_graph}},
      {"gif", {{"colors", 2}, {"dither", "none"}}, ".gif",
       {"-vf", "split[a][b];[a]palettegen=max_colors=3[p];[b][p]paletteuse=dither=none:alpha_threshold=128"}},
      {"jpeg2000", {{"transform", "irreversible"}}, ".jp2",
       {"-c:v", "libopenjpeg", "-compression_level", "50", "-irreversible", "1"}},
      {"avif", {}, ".avif", {"-c:v", "libaom-av1", "-crf", "30", "-still-picture", "1", "-pix_fmt", "yuv420p"}},
      {"avif", {{"quality", 70}, {"color_depth", "12bit"}}, ".avif",
       {"-c:v", "libaom-av1", "-crf", "63", "-still-picture", "1", "-pix_fmt", "yuv420p12le"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " " + c.params.dump());
    EXPECT_EQ(container_spec(c.container, c.params)->ext, c.ext);
    EXPECT_EQ(middle_of(c.container, c.params), c.middle);
  }
  // Container names match exactly, and an unknown one gives no spec instead of a default.
  for (const char* other : {"heic", "JPEG", "", "jpg"}) EXPECT_FALSE(container_spec(other, Json::object())) << other;
}

TEST(ImageContainers, BaseEditsMergeUnderOneVf) {
  ImageArgs jpeg = container_spec("jpeg", Json::object())->build_args("i", "o");
  // With no edits, or an empty chain, the list stays as it was, with no empty "-vf" added.
  EXPECT_EQ(merge_image_filters(jpeg, std::nullopt), jpeg);
  EXPECT_EQ(merge_image_filters(jpeg, ""), jpeg);
  ImageArgs merged = merge_image_filters(jpeg, "transpose=1");
  // The jpeg list has no filter of its own, so a new "-vf" goes in just before the output, the
  // file it must apply to.
  EXPECT_EQ(ImageArgs(merged.end() - 3, merged.end()), (ImageArgs{"-vf", "transpose=1", "o"}));

  ImageArgs tiff = merge_image_filters(container_spec("tiff", Json::object())->build_args("i", "o"), "transpose=1");
  // ffmpeg obeys only the last of two "-vf" options, so a second one would lose a set of filters.
  // The edits are joined in front of the container's own filter.
  EXPECT_EQ(std::count(tiff.begin(), tiff.end(), "-vf"), 1);
  EXPECT_NE(std::find(tiff.begin(), tiff.end(), "transpose=1,format=pix_fmts=rgb24|rgba"), tiff.end());

  ImageArgs gif = merge_image_filters(container_spec("gif", Json::object())->build_args("i", "o"), "a[x];[x]b");
  EXPECT_EQ(std::count(gif.begin(), gif.end(), "-vf"), 1);
  // The gif graph begins with a split, so the edits' result is labelled veskbase and fed into it.
  // Index 4 is the graph, after "-y", "-i", the input and "-vf".
  EXPECT_EQ(gif[4].rfind("a[x];[x]b[veskbase];[veskbase]split[a][b];", 0), 0u) << gif[4];
}

TEST(ImageContainers, Jpeg2000LevelsFollowTheShortSide) {
  // One level plus one for each halving until the short side reaches 1, held to 1..6: 31 goes 15,
  // 7, 3, 1 and gives 5, while 3000 stops at 6. A zero side still gives 1, and swapping width and
  // height changes nothing.
  const std::tuple<long long, long long, int> cases[] = {{1, 1, 1},   {2, 2, 2},    {3, 2, 2},
                                                         {31, 31, 5}, {32, 32, 6},  {4000, 3000, 6},
                                                         {0, 10, 1},  {20, 500, 5}, {500, 20, 5}};
  for (const auto& [w, h, levels] : cases) EXPECT_EQ(jpeg2000_numresolution(w, h), levels) << w << "x" << h;
}

}  // namespace
}  // namespace vesk

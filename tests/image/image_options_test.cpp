// Per-container option checks, Auto container choice and the alpha rule.
#include "app/image/image_options.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The given record holds exactly one key, and the loop takes the name to check from it.
struct ValidationCase {
  const char* container;
  Json given;     // {key: value}
  Json expected;  // the key's value after validation, or null when removed
};

// A whole number outside the range is clamped, even one too large for 64 bits, while a value that
// is no whole number is removed. The JSON number 12.0 falls under the second rule, as does the
// boolean true. Named choices are trimmed but must match in case, so " photo " passes and "Photo"
// does not.
TEST(ImageOptions, ClampsRangesAndDropsWhatTheContainerDoesNotTake) {
  // clang-format off
  const ValidationCase cases[] = {
      {"jpeg", {{"quality", "90"}}, 31}, {"jpeg", {{"quality", "1"}}, 2}, {"jpeg", {{"quality", " 12 "}}, 12},
      {"jpeg", {{"quality", ""}}, nullptr}, {"jpeg", {{"quality", "abc"}}, nullptr},
      {"jpeg", {{"quality", "12.5"}}, nullptr}, {"jpeg", {{"quality", 12.0}}, nullptr},
      {"jpeg", {{"quality", 7}}, 7}, {"jpeg", {{"quality", true}}, nullptr},
      {"jpeg", {{"quality", "99999999999999999999999"}}, 31},
      {"jpeg", {{"chroma_subsampling", "444"}}, "444"}, {"jpeg", {{"chroma_subsampling", "411"}}, nullptr},
      {"webp", {{"quality", 150}}, 100}, {"webp", {{"quality", "-5"}}, 0}, {"webp", {{"lossless", "yes"}}, nullptr},
      {"webp", {{"preset", " photo "}}, "photo"}, {"webp", {{"preset", "Photo"}}, nullptr},
      {"exr", {{"compression", "6"}}, nullptr}, {"png", {{"compression", "zip16"}}, nullptr},
      {"png", {{"compression", "6"}}, 6},
      {"gif", {{"colors", "1"}}, 2}, {"gif", {{"colors", 300}}, 256}, {"gif", {{"dither", "none"}}, "none"},
      {"avif", {{"quality", 70}}, 63}, {"avif", {{"color_depth", "16bit"}}, nullptr},
      {"jpeg", {{"colors", "abc"}}, "abc"},       // another container's key passes untouched
      {"heic", {{"quality", "abc"}}, "abc"},      // no rules: a plain copy
  };
  // clang-format on
  for (const ValidationCase& c : cases) {
    Json out = validated_image_params(c.container, c.given);
    const std::string key = c.given.begin().key();
    SCOPED_TRACE(std::string(c.container) + " " + key + "=" + c.given.begin().value().dump());
    // A removed option must be absent from the record; a key left behind with a null value would
    // fail here.
    if (c.expected.is_null()) EXPECT_FALSE(out.contains(key));
    else EXPECT_EQ(out[key], c.expected);
  }
  // The caller's record stays usable after validation, and keys that are no image options come
  // through in the copy.
  Json original = {{"quality", "90"}, {"output_dir", "/x"}};
  Json copy = validated_image_params("jpeg", original);
  EXPECT_EQ(original["quality"], "90");  // the record itself is not changed
  EXPECT_EQ(copy["output_dir"], "/x");
}

TEST(ImageOptions, TheNineContainers) {
  for (const char* c : {"jpeg", "png", "webp", "exr", "tiff", "bmp", "gif", "jpeg2000", "avif"})
    EXPECT_TRUE(is_image_container(c)) << c;
  // The name has to match exactly: unlike option values it is neither trimmed nor folded to lower
  // case.
  for (const char* c : {"", "jpg", "JPEG", "heic", "auto", "png "}) EXPECT_FALSE(is_image_container(c)) << c;
}

// The last extension decides, in any case of letters, and everything unknown becomes png. A dot in
// a folder name does not count, and ".webp" is a file name without an extension.
TEST(ImageOptions, AutoContainerByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"photo.JPG", "jpeg"}, {"scan.jpe", "jpeg"},      {"scan.j2k", "jpeg2000"}, {"scan.tif", "tiff"},
      {"a/b.avif", "avif"},  {"photo.heic", "png"},     {"noext", "png"},         {"photos.2024/noext", "png"},
      {".webp", "png"},      {"archive.tar.gz", "png"}, {"x.webp", "webp"},       {"x.Gif", "gif"},
  };
  for (const auto& [path, container] : cases) EXPECT_EQ(auto_image_container(path), container) << path;
}

// The answer for heic is yes although it is not one of the nine containers, so this question does
// not imply that the container is supported.
TEST(ImageOptions, WhichContainersKeepAlpha) {
  for (const char* c : {"png", "webp", "gif", "exr", "tiff", "jpeg2000", "heic"})
    EXPECT_TRUE(image_container_keeps_alpha(c, Json::object())) << c;
  EXPECT_FALSE(image_container_keeps_alpha("jpeg", Json::object()));
  EXPECT_FALSE(image_container_keeps_alpha("avif", Json::object()));
  // A BMP has room for alpha at 32 bits per pixel. Without a chosen depth it is treated as 32bit;
  // the smaller depths lose the alpha.
  EXPECT_TRUE(image_container_keeps_alpha("bmp", Json::object()));
  EXPECT_TRUE(image_container_keeps_alpha("bmp", {{"color_depth", "32bit"}}));
  for (const char* depth : {"24bit", "16bit", "8bit"})
    EXPECT_FALSE(image_container_keeps_alpha("bmp", {{"color_depth", depth}})) << depth;
}

}  // namespace
}  // namespace vesk

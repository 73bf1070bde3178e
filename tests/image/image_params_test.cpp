// The conversion record read with its defaults.
#include "app/image/image_params.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ImageParams, RecordWithItsDefaults) {
  // A bare text is accepted where a list is expected and becomes a list of one path.
  ImageParams bare = read_image_params(Json{{"input_paths", "/p/a.png"}});
  EXPECT_EQ(bare.input_paths, std::vector<std::string>{"/p/a.png"});
  EXPECT_EQ(bare.output_path, std::nullopt);
  EXPECT_EQ(bare.output_dir, "");
  EXPECT_EQ(bare.container, "jpeg");
  EXPECT_EQ(bare.output_stem, std::nullopt);
  EXPECT_EQ(bare.frame_time, std::nullopt);
  EXPECT_TRUE(bare.crop.is_null());
  // A null record is read like an empty one, with the defaults and without an exception.
  EXPECT_EQ(read_image_params(nullptr).container, "jpeg");

  ImageParams full = read_image_params(Json{{"input_paths", {"/p/a.png", nullptr, "", 7}},
                                            {"output_path", "/o/x.webp"},
                                            {"output_dir", "/o"},
                                            {"container", "auto"},
                                            {"output_stem", "a/b"},
                                            {"frame_time", "12.5"},
                                            {"crop", "0:0:0.5:0.5"}});
  // The null entry is dropped, the empty text stays in its place and the number 7 becomes the text
  // "7".
  EXPECT_EQ(full.input_paths, (std::vector<std::string>{"/p/a.png", "", "7"}));
  EXPECT_EQ(full.output_path, "/o/x.webp");
  EXPECT_EQ(full.output_dir, "/o");
  EXPECT_EQ(full.container, "auto");
  // The stem is reduced to one name component while the record is read, so later steps do not meet
  // a slash in it.
  EXPECT_EQ(full.output_stem, "a_b");
  EXPECT_EQ(full.frame_time, 12.5);
  EXPECT_EQ(full.crop, "0:0:0.5:0.5");

  // A text is one path, an empty one none; an empty output path is none.
  EXPECT_TRUE(read_image_params(Json{{"input_paths", ""}}).input_paths.empty());
  EXPECT_EQ(read_image_params(Json{{"output_path", ""}}).output_path, std::nullopt);
  // The default container stands in for a missing key; an empty text that was given is kept as it
  // is, unlike an empty output path.
  EXPECT_EQ(read_image_params(Json{{"container", ""}}).container, "");
  // Times: a finite number or its text.
  const std::pair<Json, std::optional<double>> times[] = {
      {3, 3.0}, {" 4.25 ", 4.25}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"soon", std::nullopt}, {true, {}}};
  // A boolean is not taken as the number 1, and "nan" and "inf" are refused although they parse as
  // floating-point texts.
  for (const auto& [value, seconds] : times)
    EXPECT_EQ(read_image_params(Json{{"frame_time", value}}).frame_time, seconds) << value.dump();
}

// Separators of both kinds become underscores. Just the empty name, "." and ".." have no usable
// form, while "..." is an ordinary file name.
TEST(ImageParams, OneNameComponent) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"frame", "frame"}, {"a/b\\c", "a_b_c"}, {"..", std::nullopt}, {".", std::nullopt},
      {"", std::nullopt}, {"...", "..."},      {"/", "_"},
  };
  for (const auto& [stem, name] : cases) EXPECT_EQ(single_name_component(stem), name) << stem;
  // The explicit length of 3 keeps the zero byte in the middle; built from the plain literal the
  // string would end after "a".
  EXPECT_EQ(single_name_component(std::string("a\0b", 3)), "a_b");
}

}  // namespace
}  // namespace vesk

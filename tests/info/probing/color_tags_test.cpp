// Which frame colour tags are invalid, and the setparams text that repairs them.
#include "app/info/probing/color_tags.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Tag = std::optional<std::string>;

// Two tables of inputs and expected answers drive the tag rules, with no media file involved.
// usable_color_tag judges a single tag, and color_tags_setparams weighs a frame's pixel format and
// three tags against the stream's tags to give a repair text. On input nullopt is an absent tag;
// as an answer it means no usable tag or no repair.
TEST(ColorTags, UsableTag) {
  const std::tuple<Tag, bool, Tag> cases[] = {
      {"BT709", false, "bt709"},        {"", false, std::nullopt},           {std::nullopt, true, std::nullopt},
      {"unknown", true, std::nullopt},  {"UNSPECIFIED", true, std::nullopt}, {"reserved0", true, std::nullopt},
      {"gbr", false, std::nullopt},     {"rgb", false, std::nullopt},        {"gbr", true, "gbr"},
      {"smpte2084", false, "smpte2084"}};
  for (const auto& [value, rgb_ok, usable] : cases)
    EXPECT_EQ(usable_color_tag(value, rgb_ok), usable) << value.value_or("(none)");
}

TEST(ColorTags, SetparamsOfFrameAndStreamTags) {
  struct Case {
    Tag fmt, csp, prim, trc;
    Json stream;
    Tag expected;
  };
  // In the first case a YUV picture cannot have the matrix gbr, so the stream's bt709 replaces it,
  // and the reserved primaries and transfer, with no stream tag to take, become unknown. With gbrp
  // the same gbr is valid and nothing is repaired. A matrix that is merely reserved or unknown
  // asks for no repair either, unlike reserved primaries.
  const Case cases[] = {
      {"yuv422p", "gbr", "reserved", "reserved", Json{{"color_space", "bt709"}},
       "setparams=colorspace=bt709:color_primaries=unknown:color_trc=unknown"},
      {"yuv422p", "gbr", "reserved", "reserved", Json::object(),
       "setparams=colorspace=unknown:color_primaries=unknown:color_trc=unknown"},
      {"gbrp", "gbr", "bt709", "bt709", Json::object(), std::nullopt},
      {"yuv420p", "bt709", "reserved", "bt709", Json{{"color_primaries", "BT2020"}},
       "setparams=color_primaries=bt2020"},
      {"yuv420p", "bt709", "reserved", "bt709", Json::object(), "setparams=color_primaries=unknown"},
      {"yuv420p", "reserved", "bt709", "bt709", Json::object(), std::nullopt},
      {"yuv420p", "unknown", "unspecified", "unknown", Json::object(), std::nullopt},
      // A stream matrix "gbr" never stands for a YUV picture's matrix.
      {"yuv420p", "gbr", "bt709", "bt709", Json{{"color_space", "gbr"}}, "setparams=colorspace=unknown"},
      {"yuv420p", "bt709", "reserved", "reserved",
       Json{{"color_primaries", "Reserved"}, {"color_transfer", "UNSPECIFIED"}},
       "setparams=color_primaries=unknown:color_trc=unknown"},
      // An RGB picture takes an RGB stream tag for its primaries.
      {"gbrp10le", "gbr", "reserved", "bt709", Json{{"color_primaries", "rgb"}}, "setparams=color_primaries=rgb"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(color_tags_setparams(c.fmt, c.csp, c.prim, c.trc, c.stream), c.expected) << c.fmt.value_or("");
}

}  // namespace
}  // namespace vesk

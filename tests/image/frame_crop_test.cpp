// The crop zone of an exported frame, from the page's "x:y:width:height"
// fractions to the ffmpeg filter that cuts it.
#include "app/image/frame_crop.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(FrameCrop, ZoneTextToFilter) {
  struct Case {
    Json value;
    std::optional<std::string> filter;
  };
  // clang-format off
  const Case cases[] = {
      {"0.25:0.25:0.5:0.5", "crop=iw*0.5:ih*0.5:iw*0.25:ih*0.25"},
      // Each side from its own offset: a zone low in a wide picture keeps
      // its width, one far right keeps its height.
      {"0:0.5:0.8:0.4", "crop=iw*0.8:ih*0.4:iw*0:ih*0.5"},
      {"0.6:0:0.3:0.9", "crop=iw*0.3:ih*0.9:iw*0.6:ih*0"},
      // Over the far edges within the tolerance: clipped to them.
      {"0.5:0.2:0.50005:0.3", "crop=iw*0.5:ih*0.3:iw*0.5:ih*0.2"},
      {"0.2:0.5:0.3:0.50005", "crop=iw*0.3:ih*0.5:iw*0.2:ih*0.5"},
      {" 0.1 :0.1:0.2:0.2", "crop=iw*0.2:ih*0.2:iw*0.1:ih*0.1"},
      {"0.123456789:0:0.5:0.5", "crop=iw*0.5:ih*0.5:iw*0.123457:ih*0"},
      // Beyond the tolerance, outside the picture, empty or not four numbers.
      {"0.5:0:0.6:0.5", std::nullopt},       {"0:0.5:0.5:0.6", std::nullopt},
      {"-0.1:0:0.5:0.5", std::nullopt},      {"0:-0.1:0.5:0.5", std::nullopt},
      {"0:0:0:0.5", std::nullopt},           {"0:0:0.5:0", std::nullopt},
      {"0:0:0.5", std::nullopt},             {"0:0:0.5:0.5:0.1", std::nullopt},
      {"0:0:0.5:nan", std::nullopt},         {"0:0:inf:0.5", std::nullopt},
      {"a:0:0.5:0.5", std::nullopt},         {"0::0.5:0.5", std::nullopt},
      {"", std::nullopt},                    {nullptr, std::nullopt},
      {0.5, std::nullopt},
      // The whole picture is no crop; a zone starting on the far edge keeps nothing.
      {"0:0:1:1", std::nullopt},             {"0:0:0.99995:1.00005", std::nullopt},
      {"1:0:0.00005:0.5", std::nullopt},     {"0:1:0.5:0.00005", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::optional<CropZone> zone = frame_crop_value(c.value);
    std::optional<std::string> filter;
    if (zone) filter = frame_crop_filter(*zone);
    EXPECT_EQ(filter, c.filter) << c.value.dump();
  }
}

}  // namespace
}  // namespace vesk

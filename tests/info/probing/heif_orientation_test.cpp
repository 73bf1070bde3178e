// The filter that shows a decoded HEIF upright: from its EXIF orientation
// when no transform property of its own turns it (a file of no HEIF
// layout, here a JPEG, is read for its EXIF alone).
#include <gtest/gtest.h>

#include "app/info/probing/heif_decode.h"
#include "tests/support/image_builders.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace vesk::test;

std::string jpeg_with_orientation(int orientation) {
  TiffBuilder t(true);
  t.set_first_ifd(t.add_ifd({t.shorts(0x0112, {static_cast<unsigned>(orientation)})}));
  return bytes({0xFF, 0xD8}) + jpeg_segment(0xE1, std::string("Exif\0\0", 6) + t.data()) +
         jpeg_segment(0xDA, bytes({1}));
}

TEST(HeifOrientation, EachExifOrientationItsFilter) {
  TempDir dir;
  const std::pair<int, const char*> cases[] = {{1, ""},
                                               {2, "hflip"},
                                               {3, "hflip,vflip"},
                                               {4, "vflip"},
                                               {5, "transpose=cclock_flip"},
                                               {6, "transpose=clock"},
                                               {7, "transpose=clock_flip"},
                                               {8, "transpose=cclock"},
                                               {9, ""}};
  for (const auto& [orientation, filter] : cases) {
    const auto file = dir / ("o" + std::to_string(orientation) + ".jpg");
    write_file(file, jpeg_with_orientation(orientation));
    EXPECT_EQ(heif_orientation_filter(file), filter) << orientation;
  }
  write_file(dir / "plain.jpg", bytes({0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(heif_orientation_filter(dir / "plain.jpg"), "");
}

}  // namespace
}  // namespace vesk

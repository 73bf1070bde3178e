// A picture's size from its header bytes: PNG's IHDR, the first
// start-of-frame segment of a JPEG past the segments and markers before it.
#include "app/image/image_header_size.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

// Taking integers allows values such as 0xFF without a narrowing error, and building the string
// byte by byte keeps zero bytes that would end a C string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A start-of-frame segment of kind `marker` for a picture of w x h.
std::string frame(int marker, int w, int h) {
  // Height comes before width, high byte first: 640x480 is stored as 01 E0 02 80. A reader that
  // swaps the two fails on any picture here that is not square.
  return bytes({0xFF, marker, 0x00, 0x11, 0x08, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 0x03}) + std::string(8, '\x01');
}

TEST(ImageHeaderSize, PngAndJpegHeaders) {
  const std::string soi = bytes({0xFF, 0xD8});
  // A segment's length counts its own two bytes, so 0x0010 = 16 leaves 14 bytes of content to
  // skip.
  const std::string app0 = bytes({0xFF, 0xE0, 0x00, 0x10}) + std::string(14, 'J');
  const std::string png = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'});
  struct Case {
    const char* what;
    std::string data;
    std::optional<ImageSize> size;
  };
  // Sizes are stored high byte first, so 07 80 is 1920 and 04 38 is 1080. The refused JPEGs mostly
  // have a valid frame after the fault, which shows that the reader stops there and does not
  // search on for something that looks like a frame.
  const Case cases[] = {
      {"png", png + bytes({0, 0, 0x07, 0x80, 0, 0, 0x04, 0x38}) + std::string(5, '\0'), ImageSize{1920, 1080}},
      {"png cut short", png + bytes({0, 0, 0x07, 0x80}), std::nullopt},
      {"png without IHDR first", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0,    0x0D,
                                        'g',  'A', 'M', 'A', 0,    0,    0x07, 0x80, 0, 0, 0x04, 0x38}),
       std::nullopt},
      {"jpeg", soi + app0 + frame(0xC0, 640, 480), ImageSize{640, 480}},
      {"progressive", soi + app0 + frame(0xC2, 4000, 3000), ImageSize{4000, 3000}},
      {"fill bytes", soi + bytes({0xFF, 0xFF, 0xFF}) + frame(0xC0, 17, 9).substr(1), ImageSize{17, 9}},
      {"markers without a length", soi + bytes({0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD7}) + frame(0xC1, 300, 200),
       ImageSize{300, 200}},
      {"DHT, JPG and DAC are no frames",
       soi + bytes({0xFF, 0xC4, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC8, 0x00, 0x02, 0xFF, 0xCC, 0x00, 0x04, 0x01, 0x01}) +
           frame(0xCF, 64, 32),
       ImageSize{64, 32}},
      {"scan before any frame", soi + bytes({0xFF, 0xDA, 0x00, 0x08}) + frame(0xC0, 10, 10), std::nullopt},
      {"end before any frame", soi + bytes({0xFF, 0xD9}) + frame(0xC0, 10, 10), std::nullopt},
      {"a length under 2", soi + bytes({0xFF, 0xE1, 0x00, 0x01}) + frame(0xC0, 10, 10), std::nullopt},
      {"no marker where one is due", soi + app0 + "x" + frame(0xC0, 10, 10), std::nullopt},
      {"frame cut short", soi + frame(0xC0, 640, 480).substr(0, 7), std::nullopt},
      {"gif", "GIF89a" + bytes({0x40, 0x01, 0xF0, 0x00}) + std::string(20, '\0'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    test::write_file(dir / "picture", c.data);
    EXPECT_EQ(image_header_size(dir / "picture"), c.size) << c.what;
  }
  // A file that cannot be opened gives the same empty answer as an unreadable header, so callers
  // have one case to handle.
  EXPECT_EQ(image_header_size(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace vesk

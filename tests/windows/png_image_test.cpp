// PNG pictures written by the layer, and their data URLs.
#include "platform/windows/png_image.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/windows/png_reader.h"

namespace vesk::windows {
namespace {

// Pictures encoded by the layer are decoded again by test::read_png, so the pixel tests compare
// what went in with what a separate reader gets out. The other tests check which sizes are refused
// with std::invalid_argument and that a data URL is the fixed prefix followed by padded Base64.
TEST(PngImage, ThePixelsComeBackFromTheFile) {
  // 3 x 2: opaque red, half-transparent green, transparent; then a grey ramp.
  const std::string rgba(
      "\xFF\x00\x00\xFF"
      "\x00\xFF\x00\x80"
      "\x00\x00\x00\x00"
      "\x10\x10\x10\xFF"
      "\x80\x80\x80\xFF"
      "\xF0\xF0\xF0\x01",
      24);
  test::PngPicture picture = test::read_png(encode_png_rgba(3, 2, rgba));
  EXPECT_EQ(picture.width, 3u);
  EXPECT_EQ(picture.height, 2u);
  EXPECT_EQ(picture.rgba, rgba);
  // The second pixel's bytes 00 FF 00 80 in reading order, with alpha in the lowest byte.
  EXPECT_EQ(picture.at(1, 0), 0x00FF0080u);

  // A large flat picture shrinks: the stream is really compressed.
  const std::string flat(256 * 256 * 4, '\x7F');
  const std::string png = encode_png_rgba(256, 256, flat);
  // The raw pixels take 262144 bytes, so stored data could not pass.
  EXPECT_LT(png.size(), 2000u);
  EXPECT_EQ(test::read_png(png).rgba, flat);
}

TEST(PngImage, SizesThatDoNotMatchAreRefused) {
  // 2 x 2 pixels need 16 bytes; this is one short.
  EXPECT_THROW(encode_png_rgba(2, 2, std::string(15, '\0')), std::invalid_argument);
  EXPECT_THROW(encode_png_rgba(0, 1, ""), std::invalid_argument);
  EXPECT_THROW(encode_png_rgba(1, 0, ""), std::invalid_argument);
  // 32768 pixels of 4 bytes are exactly the 131072 given, so the refusal is due to the width and
  // not to a mismatch.
  EXPECT_THROW(encode_png_rgba(1U << 15, 1, std::string(std::size_t{1} << 17, '\0')), std::invalid_argument);
}

TEST(PngImage, TheDataUrlIsStandardBase64) {
  struct Case {
    const char* bytes;
    const char* encoded;
  };
  // RFC 4648, section 10, and bytes above 127.
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {"\xFF\xFE\xFD", "//79"}};
  for (const Case& c : cases) {
    EXPECT_EQ(png_data_url(c.bytes), std::string("data:image/png;base64,") + c.encoded) << c.bytes;
  }
  // The explicit length keeps std::string from measuring the text up to a zero byte.
  const std::string png = encode_png_rgba(1, 1, std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(test::png_of_data_url(png_data_url(png)), png);
}

}  // namespace
}  // namespace vesk::windows

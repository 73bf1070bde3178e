// Image types and stored sizes from the first bytes.
#include "app/previews/image_sniff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/previews/image_preview_convert.h"

namespace vesk {
namespace {

using namespace std::string_literals;

// Builds tiny PNG and JPEG headers byte by byte, then checks what the sniffing and size reading
// make of them, with no image files on disk. The helpers stack: big-endian integers feed the PNG
// header and the JPEG segments, and the segments are joined into a JPEG. The last test checks only
// the argument lists for the converter and runs nothing.
std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string png_header(unsigned w, unsigned h) { return "\x89PNG\r\n\x1a\n"s + be32(13) + "IHDR" + be32(w) + be32(h); }

// The stored length counts its own two bytes but not the marker, so the 14-byte JFIF body is
// written as 16.
std::string segment(unsigned char marker, const std::string& body) {
  return "\xFF"s + static_cast<char>(marker) + be16(static_cast<unsigned>(body.size()) + 2) + body;
}

// Height is written before width, as JPEG stores them. The 0xC4 table sits among the frame marker
// numbers without being a frame: a reader that took it for one would report 257x257 from its 0x01
// bytes.
std::string jpeg(unsigned char sof, unsigned w, unsigned h) {
  return "\xFF\xD8"s + segment(0xE0, "JFIF\0\1\1\0\0\1\0\1\0\0"s) + segment(0xE1, "Exif\0\0 some exif bytes"s) +
         segment(0xC4, std::string(20, '\1')) + segment(0xDB, std::string(65, '\2')) +
         segment(sof, "\x08"s + be16(h) + be16(w) + "\x03\x01\x22\x00"s) + "\xFF\xD9"s;
}

TEST(ImageSniff, Types) {
  struct Case {
    std::string data;
    std::optional<std::string> mime;
  };
  // The s suffix keeps the embedded zero bytes, and the split literals stop \x1C from swallowing
  // the f of ftyp as another hex digit.
  const std::vector<Case> cases = {
      {"\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {png_header(1, 1), "image/png"},
      {"GIF89a...", "image/gif"},
      {"GIF87a", "image/gif"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\0\0\0\0WAVEfmt "s, std::nullopt},
      {"\0\0\0\x1C"
       "ftypavif"s,
       "image/avif"},
      {"\0\0\0\x1C"
       "ftypheic"s,
       std::nullopt},
      {"BM", "image/bmp"},
      {"", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(image_sniff_mime(c.data), c.mime) << c.data;
}

TEST(ImageSniff, HeaderSizes) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<PreviewSize> size;
  };
  std::string bad_png = png_header(6000, 4000);
  // Offset 12 is the chunk type, after the 8-byte signature and 4-byte length.
  bad_png.replace(12, 4, "IHDX");
  // Cutting the PNG at 20 bytes drops the height; cutting the JPEG at 40 ends inside the Exif
  // segment, before the frame header.
  const std::vector<Case> cases = {
      {"png", png_header(6000, 4000), PreviewSize{6000, 4000}},
      {"png without IHDR", bad_png, std::nullopt},
      {"short png", png_header(6000, 4000).substr(0, 20), std::nullopt},
      {"baseline jpeg", jpeg(0xC0, 400, 200), PreviewSize{400, 200}},
      {"progressive jpeg", jpeg(0xC2, 1920, 1080), PreviewSize{1920, 1080}},
      {"jpeg cut short", jpeg(0xC0, 400, 200).substr(0, 40), std::nullopt},
      {"jpeg with a stray byte", "\xFF\xD8\x00\x00"s, std::nullopt},
      {"webp", "RIFF\0\0\0\0WEBPVP8 "s, std::nullopt},
      {"empty", "", std::nullopt},
  };
  // A std::string converts to both a path and a string_view, so the cast picks the overload that
  // reads bytes.
  for (const Case& c : cases) EXPECT_EQ(preview_header_size(std::string_view(c.data)), c.size) << c.name;
  EXPECT_EQ(preview_header_size(std::filesystem::path("/nonexistent/x.png")), std::nullopt);
}

TEST(ImagePreviewConvert, Arguments) {
  std::vector<std::string> exr = image_viewer_convert_args(std::filesystem::path("/p/a.EXR"), "jpeg");
  // Order matters: ffmpeg applies options placed before -i to the input. The scale only shrinks:
  // 8192x2000 gets a 4096x2000 box and comes out 4096x1000.
  std::vector<std::string> expected = {"-hide_banner",
                                       "-loglevel",
                                       "error",
                                       "-nostdin",
                                       "-apply_trc",
                                       "iec61966_2_1",
                                       "-i",
                                       "/p/a.EXR",
                                       "-frames:v",
                                       "1",
                                       "-vf",
                                       "scale=w='min(4096,iw)':h='min(4096,ih)':force_original_aspect_ratio=decrease",
                                       "-c:v",
                                       "mjpeg",
                                       "-q:v",
                                       "3",
                                       "-f",
                                       "image2pipe",
                                       "-"};
  EXPECT_EQ(exr, expected);
  std::vector<std::string> bytes = image_viewer_convert_args(std::string("data"), "png");
  // In-memory bytes arrive on standard input, so -nostdin must be absent here.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), "-nostdin"), 0);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), "pipe:0"), 1);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), "rgba"), 1);
}

}  // namespace
}  // namespace vesk

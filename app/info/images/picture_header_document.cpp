/*
 * Builds JSON in the shape a probe prints, from a PictureHeader and a path, without decoding
 * anything. The codec string picks a row of a fixed table that supplies the container and long
 * names, the remaining stream fields are copied from the header, and the file system is asked only
 * for the size.
 */
#include "app/info/images/picture_header_document.h"

#include <array>
#include <string_view>

namespace vesk {

namespace {

struct ContainerNames {
  std::string_view codec, codec_long_name, format_name, format_long_name;
};

// clang-format off
constexpr std::array<ContainerNames, 6> kPictureContainers{{
    {"png", "PNG (Portable Network Graphics) image", "png_pipe", "piped png sequence"},
    {"mjpeg", "Motion JPEG", "jpeg_pipe", "piped jpeg sequence"},
    {"webp", "WebP", "webp_pipe", "piped webp sequence"},
    {"gif", "CompuServe GIF (Graphics Interchange Format)", "gif", "CompuServe Graphics Interchange Format (GIF)"},
    {"bmp", "BMP (Windows and OS/2 bitmap)", "bmp_pipe", "piped bmp sequence"},
    {"tiff", "TIFF image", "tiff_pipe", "piped tiff sequence"},
}};
// clang-format on

}  // namespace

Json picture_header_document(const std::filesystem::path& path, const PictureHeader& picture) {
  // A codec without a row in the table, such as "hevc" or "av1", keeps its own codec string in all
  // four names.
  ContainerNames names{picture.codec, picture.codec, picture.codec, picture.codec};
  for (const ContainerNames& n : kPictureContainers)
    if (n.codec == picture.codec) names = n;
  Json stream = Json::object();
  stream["index"] = 0;
  stream["codec_name"] = std::string(names.codec);
  stream["codec_long_name"] = std::string(names.codec_long_name);
  stream["codec_type"] = "video";
  stream["width"] = picture.width;
  stream["height"] = picture.height;
  stream["pix_fmt"] = picture.pix_fmt;
  // Stored as text, as the file size below is, while width and height stay numbers.
  if (picture.codec == "mjpeg") stream["bits_per_raw_sample"] = std::to_string(picture.bits);
  stream["disposition"] = Json::object();
  Json format = Json::object();
  format["filename"] = path.string();
  format["nb_streams"] = 1;
  format["format_name"] = std::string(names.format_name);
  format["format_long_name"] = std::string(names.format_long_name);
  std::error_code ec;
  // The error_code overload does not throw, so a size that cannot be read only leaves "size" out
  // of the document.
  auto size = std::filesystem::file_size(path, ec);
  if (!ec) format["size"] = std::to_string(size);
  Json doc = Json::object();
  doc["streams"] = Json::array({std::move(stream)});
  doc["chapters"] = Json::array();
  doc["format"] = std::move(format);
  return doc;
}

}  // namespace vesk

/*
 * Assembles a JSON document for a HEIF picture out of frames, streams, chapters and format.
 * HeifFacts supplies codec, size, pixel format and colours, while the box data serves only the
 * orientation, through heif_exif_tags. An unknown pixel format, bit depth, colour code or file
 * size leaves its key out instead of storing a placeholder.
 */
#include "app/info/images/heif_document.h"

#include <map>

#include "app/info/images/exif_block.h"

namespace vesk {

namespace {

// ISO/IEC 23091-2 code points under the names the prober gives them.
// clang-format off
const std::map<int, const char*> kPrimaries = {
    {1, "bt709"}, {4, "bt470m"}, {5, "bt470bg"}, {6, "smpte170m"}, {7, "smpte240m"}, {8, "film"}, {9, "bt2020"},
    {10, "smpte428"}, {11, "smpte431"}, {12, "smpte432"}, {22, "jedec-p22"}};
const std::map<int, const char*> kTransfers = {
    {1, "bt709"}, {4, "gamma22"}, {5, "gamma28"}, {6, "smpte170m"}, {7, "smpte240m"}, {8, "linear"}, {9, "log100"},
    {10, "log316"}, {11, "iec61966-2-4"}, {12, "bt1361e"}, {13, "iec61966-2-1"}, {14, "bt2020-10"},
    {15, "bt2020-12"}, {16, "smpte2084"}, {17, "smpte428"}, {18, "arib-std-b67"}};
const std::map<int, const char*> kMatrices = {
    {0, "gbr"}, {1, "bt709"}, {4, "fcc"}, {5, "bt470bg"}, {6, "smpte170m"}, {7, "smpte240m"}, {8, "ycgco"},
    {9, "bt2020nc"}, {10, "bt2020c"}, {11, "smpte2085"}, {12, "chroma-derived-nc"}, {13, "chroma-derived-c"},
    {14, "ictcp"}};
// clang-format on

void set_named(Json& stream, const char* key, const std::map<int, const char*>& names, int code) {
  // Code 2, the default of each HeifNclx field, is in none of the three tables, so an unspecified
  // colour property adds no key.
  auto it = names.find(code);
  if (it != names.end()) stream[key] = it->second;
}

// "yuv420p10le", "yuva444p", "gray"...: the decoded picture's layout.
std::string pixel_format(const HeifFacts& facts) {
  // The chroma layout is known only for a decoded image; without it no format can be named.
  if (facts.chroma.empty()) return "";
  // An unknown depth of 0 counts as 8, and 8 bits get no suffix. With chroma "420" and 10 bits the
  // result is "yuv420p10le".
  int bits = std::max(facts.luma_bits, 8);
  std::string depth = bits > 8 ? std::to_string(bits) + "le" : "";
  if (facts.chroma == "mono") return "gray" + depth;
  return std::string(facts.alpha ? "yuva" : "yuv") + facts.chroma + "p" + depth;
}

}  // namespace

Json heif_exif_tags(const std::string& exif_block, const std::optional<HeifPrimary>& boxes) {
  // Without an EXIF block the tags start as an empty object, so a picture with a transform still
  // gets its orientation.
  Json tags = exif_block.empty() ? Json::object() : exif_tags_of(exif_block);
  // The flag is tested, not the resulting rotation: two properties that cancel out still write "1"
  // over whatever the EXIF tag said.
  if (boxes && boxes->has_transform) {
    tags["Orientation"] = std::to_string(heif_transform_orientation(boxes->transform));
  }
  return tags;
}

Json heif_document(const std::filesystem::path& path, const HeifFacts& facts, const std::optional<HeifPrimary>& boxes) {
  Json stream = Json::object();
  stream["index"] = 0;
  stream["codec_name"] = facts.av1 ? "av1" : "hevc";
  stream["codec_long_name"] = facts.av1 ? "Alliance for Open Media AV1" : "H.265 / HEVC (High Efficiency Video Coding)";
  stream["codec_type"] = "video";
  // The coded size is preferred because the displayed one already includes the turn that
  // "Orientation" states separately. The displayed size steps in when no coded size is known.
  stream["width"] = facts.stored_width > 0 ? facts.stored_width : facts.width;
  stream["height"] = facts.stored_height > 0 ? facts.stored_height : facts.height;
  if (std::string pix_fmt = pixel_format(facts); !pix_fmt.empty()) stream["pix_fmt"] = pix_fmt;
  if (facts.luma_bits > 0) stream["bits_per_raw_sample"] = std::to_string(facts.luma_bits);
  // Without an nclx description even the range stays out, as there is nothing to tell full from
  // limited.
  if (facts.nclx) {
    stream["color_range"] = facts.nclx->full_range ? "pc" : "tv";
    set_named(stream, "color_space", kMatrices, facts.nclx->matrix);
    set_named(stream, "color_transfer", kTransfers, facts.nclx->transfer);
    set_named(stream, "color_primaries", kPrimaries, facts.nclx->primaries);
  }
  stream["disposition"] = Json::object();

  Json frame = Json::object();
  frame["media_type"] = "video";
  frame["stream_index"] = 0;
  frame["tags"] = heif_exif_tags(facts.exif, boxes);
  Json side = Json::array();
  // Only the presence of a profile is recorded here, not its bytes or name.
  if (!facts.icc.empty()) side.push_back(Json{{"side_data_type", "ICC profile"}});
  frame["side_data_list"] = std::move(side);

  Json format = Json::object();
  format["filename"] = path.string();
  format["nb_streams"] = 1;
  format["format_name"] = "heif";
  format["format_long_name"] = "HEIF (High Efficiency Image File Format)";
  // The overload with an error code does not throw: if the size cannot be read, the document is
  // still built without it.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec) format["size"] = std::to_string(size);

  Json doc = Json::object();
  // frame and stream are moved from here on, so any further key must be set above this point.
  doc["frames"] = Json::array({std::move(frame)});
  doc["streams"] = Json::array({std::move(stream)});
  doc["chapters"] = Json::array();
  doc["format"] = std::move(format);
  return doc;
}

}  // namespace vesk

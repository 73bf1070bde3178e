// The Image section of the analysis: a still or animated picture described
// from the probe's stream and first frame and from the file's own headers.
#include <array>
#include <cmath>
#include <set>

#include "app/core/text.h"
#include "app/info/details/media_details_sections.h"
#include "app/info/images/exif_block.h"
#include "app/info/images/image_readers.h"
#include "app/info/images/picture_header.h"
#include "app/info/labels/display_flip.h"
#include "app/info/labels/media_labels.h"
#include "app/info/labels/media_labels_values.h"

namespace vesk::detail {

using media_values::member;
using media_values::round_half_even;
using media_values::text_of;

namespace {

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kMediaInfoImageCodecNames{{
    {"mjpeg", "JPEG"}, {"png", "PNG"}, {"webp", "WebP"}, {"gif", "GIF"}, {"tiff", "TIFF"},
    {"bmp", "BMP"}, {"hevc", "HEIC"}, {"av1", "AVIF"}, {"jpeg2000", "JPEG 2000"}, {"exr", "OpenEXR"},
}};
// clang-format on

Json optional_json(const auto& value) { return value ? Json(*value) : Json(nullptr); }

// A size in pixels; 0 stands for unknown.
Json size_json(std::int64_t pixels) { return pixels != 0 ? Json(pixels) : Json(nullptr); }

std::string format_name(const std::string& codec, const std::string& ext) {
  for (const auto& [k, v] : kMediaInfoImageCodecNames)
    if (k == codec) return std::string(v);
  if (auto video = video_codec_display_name(codec)) return *video;
  if (!codec.empty()) return upper_ascii(codec);
  if (ext.size() > 1) return upper_ascii(ext.substr(1));
  return "Unknown";
}

const Json* first_frame(const Json& data, const Json& stream) {
  const Json* frames = member(data, "frames");
  if (!frames || !frames->is_array()) return nullptr;
  auto index = media_values::whole_number_of(member(stream, "index"));
  for (const Json& f : *frames) {
    if (index && media_values::whole_number_of(member(f, "stream_index")) == index) return &f;
  }
  return nullptr;
}

// The size of a tiled HEIC/AVIF picture: its "tile grid" stream group.
std::optional<std::pair<std::int64_t, std::int64_t>> tile_grid_size(const Json& data) {
  const Json* groups = member(data, "stream_groups");
  if (!groups || !groups->is_array()) return std::nullopt;
  for (const Json& g : *groups) {
    if (to_lower_ascii(text_of(member(g, "type"))) != "tile grid") continue;
    const Json* components = member(g, "components");
    if (!components || !components->is_array()) continue;
    for (const Json& c : *components) {
      auto w = media_values::whole_number_of(member(c, "width"));
      auto h = media_values::whole_number_of(member(c, "height"));
      if (w && h && *w != 0 && *h != 0) return std::pair{*w, *h};
    }
  }
  return std::nullopt;
}

// A mirrored picture's turn, from the frame's or stream's display matrix or
// the EXIF orientation; nullopt for a picture that is not mirrored.
std::optional<int> mirrored_turn(const Json& stream, const Json* frame) {
  if (frame) {
    if (auto turn = mirrored_turn_of_matrix(frame->value("side_data_list", Json()))) return turn;
  }
  if (auto turn = mirrored_turn_of_matrix(stream.value("side_data_list", Json()))) return turn;
  if (frame) {
    const Json* tags = member(*frame, "tags");
    if (tags) return mirrored_turn_of_exif(tags->value("Orientation", Json()));
  }
  return std::nullopt;
}

// The photo's tags: a JPEG's as the prober read them from its frame (the
// file's own EXIF when the frame was not decoded); for other containers the
// EXIF block the file keeps, with the frame's other tags (a PNG's text
// chunks) after it. A camera RAW file's come from its own header.
Json photo_tags(const MediaDetailsInput& in, const std::string& codec, const Json* frame) {
  Json frame_tags = frame ? frame->value("tags", Json()) : Json(nullptr);
  if (codec == "mjpeg" && frame_tags.is_object() && !frame_tags.empty()) return frame_tags;
  if (codec == "hevc" && frame) return frame_tags;  // a HEIC's document carries its EXIF
  Json tags = container_exif_tags(in.path);
  std::set<std::string> keys;
  for (const auto& [key, value] : tags.items()) keys.insert(to_lower_ascii(key));
  if (frame_tags.is_object()) {
    for (const auto& [key, value] : frame_tags.items())
      if (!keys.count(to_lower_ascii(key))) tags[key] = value;
  }
  return tags;
}

int raw_rotation(int orientation) {
  switch (orientation) {
    case 3: return 180;
    case 6: return 270;
    case 8: return 90;
    default: return 0;
  }
}

// Frame delays of an animation in seconds; empty for a still picture.
std::vector<double> animation_delays(const std::optional<GifInfo>& gif, const std::optional<WebpInfo>& webp) {
  std::vector<double> delays;
  if (gif && gif->frames > 1) {
    for (int d : gif->delays) delays.push_back(d / 100.0);
  } else if (webp && webp->frames > 1) {
    for (int d : webp->durations) delays.push_back(d / 1000.0);
  }
  return delays;
}

void add_animation(Json& image, const std::vector<double>& delays) {
  if (delays.empty()) return;
  double total = 0;
  bool equal = true;
  for (double d : delays) {
    total += d;
    equal = equal && d == delays.front();
  }
  image["frameCount"] = static_cast<std::int64_t>(delays.size());
  image["duration"] = round_half_even(total, 3);
  if (equal && delays.front() > 0) image["frameRate"] = round_half_even(1.0 / delays.front(), 2);
}

}  // namespace

namespace {

// The picture's size as shown: turned by a mirrored orientation, a tile grid's full size, or
// the WebP header's when ffprobe gave none.
std::pair<std::int64_t, std::int64_t> displayed_size(const MediaGeometry& geometry, std::optional<int> mirror,
                                                     int rotation, const Json& data,
                                                     const std::optional<WebpInfo>& webp) {
  std::int64_t width = geometry.width.value_or(0);
  std::int64_t height = geometry.height.value_or(0);
  if (mirror && (*mirror == 90 || *mirror == 270) != (geometry.rotation == 90 || geometry.rotation == 270)) {
    std::swap(width, height);
  }
  if (auto grid = tile_grid_size(data)) {
    width = grid->first;
    height = grid->second;
    if (rotation == 90 || rotation == 270) std::swap(width, height);
  }
  if (webp && webp->width && *webp->width != 0 && width == 0) {
    width = *webp->width;
    height = webp->height.value_or(0);
  }
  return {width, height};
}

// Real transparency: a GIF's transparent index, a PNG's tRNS chunk, WebP's flag, else the pixel format.
bool image_has_alpha(const std::filesystem::path& path, const std::string& codec, const std::string& pix_fmt,
                     const std::optional<WebpInfo>& webp) {
  if (codec == "gif") return media_info_gif_has_transparency(path).value_or(false);
  if (codec == "png" && media_info_png_has_trns(path)) return true;
  if (webp) return webp->alpha;
  return media_info_pix_fmt_has_alpha(pix_fmt);
}

// A camera RAW file's own size, orientation and depth replace what ffprobe saw of its preview.
void apply_raw_facts(Json& image, const RawTiffInfo& raw_facts, const std::string& ext, std::int64_t& width,
                     std::int64_t& height, int& rotation) {
  auto raw_w = media_values::whole_number_of(&raw_facts.width);
  auto raw_h = media_values::whole_number_of(&raw_facts.height);
  if (raw_w && *raw_w != 0) width = *raw_w;
  if (raw_h && *raw_h != 0) height = *raw_h;
  rotation = raw_rotation(raw_facts.orientation);
  if (rotation == 90 || rotation == 270) std::swap(width, height);
  image["format"] = kMediaInfoRawTiffFormats.at(ext);
  image["compression"] = "RAW";
  image["width"] = size_json(width);
  image["height"] = size_json(height);
  image["rotation"] = rotation;
  image["aspectRatio"] = optional_json(media_info_aspect_label(size_json(width), size_json(height)));
  auto depth = media_values::whole_number_of(&raw_facts.bit_depth);
  if (depth && *depth != 0) image["bitDepth"] = *depth;
}

// The depth of the decoded pixels, except for a 1-, 2- or 4-bit PNG or
// TIFF, which decodes to 8-bit pixels: its depth is the file's.
Json bit_depth(const MediaDetailsInput& in, const std::string& codec, const std::string& pix_fmt, const Json& stream) {
  if (codec == "png" || codec == "tiff") {
    std::optional<PictureHeader> header = read_picture_header(in.path);
    if (header && header->codec == codec && header->bits > 0 && header->bits < 8) return header->bits;
  }
  return optional_json(media_info_bit_depth_from_pix_fmt(pix_fmt, stream.value("bits_per_raw_sample", Json())));
}

}  // namespace

// The EXIF orientation of a picture whose decoder left it aside (any but a
// JPEG's), applied as the prober applies a JPEG's: a turn, with the sides
// exchanged for a quarter turn, or a mirror.
void apply_exif_orientation(MediaGeometry& geometry, std::optional<int>& mirror, const Json& tags) {
  if (geometry.rotation != 0 || mirror) return;
  std::optional<int> orientation = exif_orientation(tags);
  if (!orientation) return;
  mirror = mirrored_turn_of_exif(std::to_string(*orientation));
  if (mirror) return;  // displayed_size exchanges the sides of a mirrored quarter turn
  geometry.rotation = raw_rotation(*orientation);
  if (geometry.rotation == 90 || geometry.rotation == 270) std::swap(geometry.width, geometry.height);
}

Json media_details_image(const MediaDetailsInput& in, const Json& stream) {
  std::string pix_fmt = text_of(member(stream, "pix_fmt"));
  std::string codec = to_lower_ascii(text_of(member(stream, "codec_name")));
  const Json* frame = first_frame(*in.data, stream);
  Json frame_json = frame ? *frame : Json(nullptr);
  MediaGeometry geometry = media_info_geometry(stream, frame_json);
  std::optional<int> mirror = mirrored_turn(stream, frame);
  bool raw_camera = kMediaInfoRawTiffFormats.contains(in.ext);
  Json tags = raw_camera ? Json(nullptr) : photo_tags(in, codec, frame);
  if ((codec != "mjpeg" || !frame) && !raw_camera) apply_exif_orientation(geometry, mirror, tags);
  int rotation = mirror.value_or(geometry.rotation);
  std::optional<WebpInfo> webp = codec == "webp" ? media_info_webp_info(in.path) : std::nullopt;
  std::optional<GifInfo> gif = codec == "gif" ? media_info_gif_info(in.path) : std::nullopt;
  auto [width, height] = displayed_size(geometry, mirror, rotation, *in.data, webp);
  bool alpha = image_has_alpha(in.path, codec, pix_fmt, webp);
  auto aspect = media_info_aspect_label(size_json(width), size_json(height));

  Json image = Json::object();
  image["format"] = format_name(codec, in.ext);
  image["width"] = size_json(width);
  image["height"] = size_json(height);
  image["rotation"] = rotation;
  image["aspectRatio"] = optional_json(aspect);
  image["bitDepth"] = bit_depth(in, codec, pix_fmt, stream);
  image["hasAlpha"] = alpha;
  add_animation(image, animation_delays(gif, webp));

  Json raw = Json::array();
  append_row(raw, "Note", in.note);
  append_row(raw, "Format/Info",
             codec == "mjpeg" ? std::optional<std::string>("JPEG (Joint Photographic Experts Group)")
                              : media_info_clean(stream.value("codec_long_name", Json())));
  append_row(raw, "Pixel format", pix_fmt);
  append_row(raw, "Orientation",
             mirror ? std::optional<std::string>(mirrored_label(*mirror)) : media_info_rotation_label(rotation));
  append_row(raw, "Display aspect ratio", aspect);
  append_row(raw, "Color space", media_info_color_label("matrix", stream.value("color_space", Json())));
  append_rows(raw, media_info_extra_tag_fields(map_field(stream, "tags"), kMediaInfoStreamTagLabels));
  append_rows(raw, media_info_extra_tag_fields(map_field(*in.format, "tags"), kMediaInfoFormatTagLabels));

  // The technical summary reads the photo's tags where the frame lacks them (a TIFF's compression, a WebP's density).
  Json technical_frame = frame_json;
  if (tags.is_object() && !tags.empty()) {
    if (!technical_frame.is_object()) technical_frame = Json::object();
    technical_frame["tags"] = tags;
  }
  Json technical =
      media_info_image_technical(in.path, codec, pix_fmt, stream.value("profile", Json()), technical_frame, webp, gif);
  for (const auto& [key, value] : technical.items()) image[key] = value;
  if (in.icc) {
    std::optional<std::string> name = media_info_icc_name(*in.icc);
    image["colorProfile"] = name && !name->empty() ? *name : "Embedded";
  }

  std::optional<RawTiffInfo> raw_facts;
  if (raw_camera) raw_facts = raw_tiff_info(in.path);
  if (raw_facts) apply_raw_facts(image, *raw_facts, in.ext, width, height, rotation);
  if (width != 0 && height != 0) {
    image["megapixels"] = round_half_even(static_cast<double>(width) * static_cast<double>(height) / 1e6, 2);
  }
  image["chroma"] = optional_json(media_info_chroma_from_pix_fmt(pix_fmt));
  PhotoMetadata photo = media_info_image_metadata(raw_facts ? raw_facts->tags : tags);
  image["camera"] = photo.camera;
  image["hasGps"] = photo.has_gps;
  for (const Json& row : photo.raw) raw.push_back(row);
  image["raw"] = std::move(raw);
  return image;
}

}  // namespace vesk::detail

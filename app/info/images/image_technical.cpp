/*
 * Builds the JSON summary of one image: colour mode, compression, density, colour profile and, for
 * animations, timing. media_info_image_technical() first flattens the frame's tags and side data
 * into FrameFacts, then lets the codec name choose how a Summary is filled, reading the file
 * itself for JPEG, PNG and BMP. Density and profile found that way win; the frame's tags and side
 * data are consulted only where they are still unset. Unknown facts come out as JSON null, whereas
 * the animation keys are left out altogether for still images.
 */
#include "app/info/images/image_technical.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/exif_tag_names.h"
#include "app/info/images/exif_values.h"
#include "app/info/images/icc_profile.h"
#include "app/info/images/image_bmp.h"
#include "app/info/images/image_jpeg.h"
#include "app/info/images/image_png.h"

namespace vesk {
namespace {

// Keyed by the value of the TIFF Compression tag. A code not listed here leaves the compression
// unknown.
const std::map<long long, const char*> kMediaInfoTiffCompression = {{1, "Uncompressed"},
                                                                    {2, "Lossless \u00B7 CCITT"},
                                                                    {3, "Lossless \u00B7 CCITT G3"},
                                                                    {4, "Lossless \u00B7 CCITT G4"},
                                                                    {5, "Lossless \u00B7 LZW"},
                                                                    {6, "Lossy \u00B7 JPEG"},
                                                                    {7, "Lossy \u00B7 JPEG"},
                                                                    {8, "Lossless \u00B7 Deflate"},
                                                                    {32946, "Lossless \u00B7 Deflate"},
                                                                    {32773, "Lossless \u00B7 PackBits"},
                                                                    {34925, "Lossless \u00B7 LZMA"},
                                                                    {50000, "Lossless \u00B7 Zstandard"},
                                                                    {50001, "WebP"}};

const char* const kDot = " \u00B7 ";

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

// Each value in tags must be a string, because tag() and tiff_compression() call
// get<std::string>() on whatever they find.
struct FrameFacts {
  Json tags = Json::object();         // tag name -> trimmed text
  std::vector<Json> side_data_types;  // one per side-data entry, null when untyped
};

// A frame that is not an object gives empty facts, and so does a missing or wrongly typed section,
// so callers need no checks of their own.
FrameFacts frame_facts(const Json& frame) {
  FrameFacts facts;
  if (!frame.is_object()) return facts;
  // A tag whose value yields no text is kept as "None" rather than dropped.
  if (auto tags = frame.find("tags"); tags != frame.end() && tags->is_object())
    for (auto it = tags->begin(); it != tags->end(); ++it)
      facts.tags[it.key()] = trim_unicode(tag_value_text(it.value()).value_or("None"));
  if (auto side = frame.find("side_data_list"); side != frame.end() && side->is_array())
    for (const Json& entry : *side)
      facts.side_data_types.push_back(entry.is_object() && entry.contains("side_data_type") ? entry["side_data_type"]
                                                                                            : Json());
  return facts;
}

// An absent tag and an empty one look the same to the caller: both give an empty string.
std::string tag(const FrameFacts& facts, std::string_view name) {
  const Json* value = find_exif_tag(facts.tags, name);
  return value ? value->get<std::string>() : std::string();
}

// Whole dots per inch from the frame's resolution tags, when they give one.
std::optional<DpiPair> dpi_from_tags(const FrameFacts& facts) {
  std::string x_text = tag(facts, "XResolution");
  if (x_text.empty()) return std::nullopt;
  std::optional<double> x = media_info_exif_number(x_text);
  std::optional<double> y = media_info_exif_number(tag(facts, "YResolution"));
  // A missing or zero vertical value borrows the horizontal one, so a lone XResolution of 300
  // gives 300 by 300.
  if (!y || *y == 0) y = x;
  std::string unit = tag(facts, "ResolutionUnit");
  // Without a unit the inch (2) is assumed; 3 is the centimetre, and other values make the
  // function give up.
  unit = trim_unicode(unit.empty() ? "2" : unit);
  if (!x || *x == 0 || (unit != "2" && unit != "3")) return std::nullopt;
  // With unit 3, a resolution of 40 becomes 101.6 and rounds to 102.
  double factor = unit == "3" ? 2.54 : 1.0;
  double dx = round_half_even(*x * factor), dy = round_half_even(*y * factor);
  // A resolution that is not a finite number of sensible size is no resolution.
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e15 || std::fabs(dy) > 1e15) return std::nullopt;
  // The check above must come before these casts: converting a NaN or an out-of-range double to an
  // integer is undefined behaviour.
  return DpiPair{static_cast<long long>(dx), static_cast<long long>(dy)};
}

// A missing profile is passed on as empty data, which is not a profile and so has no name.
std::optional<std::string> profile_name(const std::optional<ByteString>& icc) {
  return media_info_icc_name(icc ? std::string_view(*icc) : std::string_view());
}

// Meant for callers that have already established that a profile exists: one without a readable
// name still has to be reported, as "Embedded".
std::string named_or_embedded(const std::optional<ByteString>& icc) {
  std::optional<std::string> name = profile_name(icc);
  return name && !name->empty() ? *name : "Embedded";
}

// An empty field means "not known yet": the codec branches fill what they can, the fallbacks test
// for emptiness, and what is left becomes null.
struct Summary {
  std::optional<std::string> color_mode;
  std::optional<std::string> compression;
  std::optional<DpiPair> dpi;
  std::optional<std::string> color_profile;
};

void jpeg_branch(const std::filesystem::path& path, const Json& profile, Summary& s) {
  JpegInfo jpeg = media_info_jpeg_info(path).value_or(JpegInfo{});
  // Four components outrank the colour mode derived from the pixel format.
  if (jpeg.components == 4) s.color_mode = "CMYK";
  std::string compression = jpeg.sof == "Lossless" ? "Lossless" : "Lossy";
  // The frame type read from the file is preferred; the given profile text stands in when the file
  // yielded none.
  std::string kind = jpeg.sof && !jpeg.sof->empty() ? *jpeg.sof : tag_value_text(profile).value_or("");
  // A baseline file of estimated quality 90 reads "Lossy · Baseline · quality ~90". A lossless
  // frame type is already the first word, so it is not repeated.
  if (!kind.empty() && kind != "Lossless") compression += kDot + kind;
  if (jpeg.quality && *jpeg.quality != 0)
    compression += std::string(kDot) + "quality ~" + std::to_string(*jpeg.quality);
  s.compression = compression;
  s.dpi = jpeg.dpi;
  if (jpeg.icc && !jpeg.icc->empty()) s.color_profile = named_or_embedded(jpeg.icc);
}

void png_branch(const std::filesystem::path& path, Summary& s) {
  PngInfo png = media_info_png_info(path).value_or(PngInfo{});
  s.compression = png.interlaced ? "Lossless \u00B7 Interlaced" : "Lossless";
  s.dpi = png.dpi;
  bool has_icc = png.icc && !png.icc->empty();
  bool has_name = png.icc_name && !png.icc_name->empty();
  // The profile's own description comes first, then the name from the iCCP chunk, then "Embedded".
  // A name alone is enough to enter here, which covers a profile that failed to inflate. The sRGB
  // flag counts only when there is neither.
  if (has_icc || has_name) {
    std::optional<std::string> name = profile_name(png.icc);
    if (name && !name->empty()) s.color_profile = name;
    else if (has_name) s.color_profile = png.icc_name;
    else s.color_profile = "Embedded";
  } else if (png.srgb) {
    s.color_profile = "sRGB";
  }
}

std::optional<std::string> tiff_compression(const FrameFacts& facts) {
  const Json* value = find_exif_tag(facts.tags, "Compression");
  // A file without the tag is treated as code 1, "Uncompressed"; text that is not a whole number
  // gives no answer.
  std::optional<long long> code = parse_whole_number_text(value ? value->get<std::string>() : "1");
  if (!code) return std::nullopt;
  auto it = kMediaInfoTiffCompression.find(*code);
  if (it == kMediaInfoTiffCompression.end()) return std::nullopt;
  return std::string(it->second);
}

void add_animation(Json& result, const std::optional<WebpInfo>& webp, const std::optional<GifInfo>& gif) {
  std::optional<int> loop;
  std::vector<long long> delays;
  if (gif && gif->frames > 1) {
    loop = gif->loop;
    // GIF delays are in centiseconds, so 10 becomes 100 ms; the WebP durations below are taken
    // over unscaled.
    for (int d : gif->delays) delays.push_back(d * 10LL);
  } else if (webp && webp->frames > 1) {
    loop = webp->loop;
    delays.assign(webp->durations.begin(), webp->durations.end());
  }
  // Besides keeping both keys out for a still image, this guards the dereferences below, which
  // need at least one delay.
  if (delays.empty()) return;
  // No loop count reads "Once", 0 reads "Infinite" and 3 reads "3 times".
  result["loop"] = !loop ? "Once" : *loop == 0 ? "Infinite" : std::to_string(*loop) + " times";
  // Delays of 100 and 250 give "100-250 ms"; if all are 100 the text is "100 ms".
  auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
  result["frameDelay"] =
      *lo == *hi ? std::to_string(*lo) + " ms" : std::to_string(*lo) + "-" + std::to_string(*hi) + " ms";
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

std::optional<std::string> media_info_color_mode(std::string_view pix_fmt, std::string_view codec_name) {
  std::string name = to_lower_unicode(pix_fmt);
  // The gif codec settles the answer whatever the pixel format. Otherwise the lower-cased format
  // is matched by prefix: "pal8" is indexed, "ya8" grayscale, "yuvj420p" YCbCr and "bgra" RGB.
  if (codec_name == "gif" || name.starts_with("pal")) return "Indexed (palette)";
  if (starts_with_any(name, {"gray", "ya", "y8", "y16"})) return "Grayscale";
  if (starts_with_any(name, {"yuv", "nv", "p01", "p21", "p41", "y2", "uyvy", "yuyv", "ayuv", "vuya"})) return "YCbCr";
  if (starts_with_any(name, {"rgb", "bgr", "gbr", "argb", "abgr", "0rgb", "0bgr", "x2"})) return "RGB";
  if (name.starts_with("cmyk")) return "CMYK";
  return std::nullopt;
}

Json media_info_image_technical(const std::filesystem::path& path, const std::string& codec_name,
                                const std::string& pix_fmt, const Json& profile, const Json& frame,
                                const std::optional<WebpInfo>& webp, const std::optional<GifInfo>& gif) {
  FrameFacts facts = frame_facts(frame);
  Summary s;
  s.color_mode = media_info_color_mode(pix_fmt, codec_name);

  // FFmpeg's codec name for JPEG stills is mjpeg.
  if (codec_name == "mjpeg") {
    jpeg_branch(path, profile, s);
  } else if (codec_name == "png") {
    png_branch(path, s);
  } else if (codec_name == "webp" && webp) {
    // Anything but a definite true is reported as lossy.
    s.compression = webp->lossless == true ? "Lossless" : "Lossy";
    if (webp->icc && !webp->icc->empty()) s.color_profile = named_or_embedded(webp->icc);
  } else if (codec_name == "gif") {
    s.compression = "Lossless \u00B7 LZW";
  } else if (codec_name == "tiff") {
    s.compression = tiff_compression(facts);
  } else if (codec_name == "bmp") {
    if (std::optional<BmpInfo> bmp = media_info_bmp_info(path)) {
      s.compression = bmp->compression;
      s.dpi = bmp->dpi;
    }
  } else if (codec_name == "hevc" || codec_name == "av1") {
    // No file is read for these codecs; the name alone decides.
    s.compression = "Lossy";
  }

  // Tags can describe density for any codec, but a value from the file's own header is not
  // overwritten.
  if (!s.dpi) s.dpi = dpi_from_tags(facts);
  if (!s.color_profile) {
    // Entries without a type were stored as null and so never equal the string.
    bool icc_side_data = std::any_of(facts.side_data_types.begin(), facts.side_data_types.end(),
                                     [](const Json& t) { return t == "ICC profile"; });
    if (icc_side_data) s.color_profile = "Embedded";
    else if (trim_unicode(tag(facts, "ExifIFD/ColorSpace")) == "1") s.color_profile = "sRGB";
  }

  Json result = Json::object();
  // These four keys are set for each image, null when unknown, so a reader can rely on their
  // presence.
  result["colorMode"] = text_or_null(s.color_mode);
  result["compression"] = text_or_null(s.compression);
  result["dpi"] = text_or_null(media_info_dpi_label(s.dpi));
  result["colorProfile"] = text_or_null(s.color_profile);
  add_animation(result, webp, gif);
  return result;
}

}  // namespace vesk

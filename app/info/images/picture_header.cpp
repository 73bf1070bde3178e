/*
 * Works out a picture's codec, size, bit depth, channels and decoded bytes per pixel from its
 * leading bytes, without decoding it. One reader per format tests its own signature and returns
 * nullopt if it does not fit; they are tried in a fixed order and the first answer counts. Each
 * reader passes its numbers through a common helper and then sets the palette or alpha flag where
 * its format calls for it. A picture without a positive width and height is rejected at the end
 * for all formats.
 */
#include "app/info/images/picture_header.h"

#include <algorithm>
#include <string_view>

#include "app/info/images/heif_boxes.h"
#include "app/info/images/tiff_ifd.h"

namespace vesk {

namespace {

// Headers sit at the start; a JPEG may carry large segments (an EXIF
// thumbnail, an ICC profile) before its start of frame.
constexpr uint64_t kHeaderPrefixBytes = uint64_t{8} * 1024 * 1024;
// A limit on the walk, since even empty chunks advance it by just 8 bytes and a file could hold a
// very long run of them.
constexpr int kMaxWebpChunks = 64;
constexpr uint64_t kMaxTiffSubIfds = 8;

// Fills the fields common to all formats. `bytes_per_pixel` is the size after decoding, not in the
// file, and may be fractional where chroma is shared between pixels. Palette, alpha and
// coefficient size keep their defaults for the caller to change.
PictureHeader layout(std::string codec, std::int64_t width, std::int64_t height, int bits, int channels,
                     std::string pix_fmt, double bytes_per_pixel) {
  PictureHeader h;
  h.codec = std::move(codec);
  h.width = width;
  h.height = height;
  h.bits = bits;
  h.channels = channels;
  h.pix_fmt = std::move(pix_fmt);
  h.frame_bytes_per_pixel = bytes_per_pixel;
  return h;
}

std::optional<PictureHeader> png_header(ImagePrefix& data) {
  if (data.bytes(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || data.bytes(12, 4) != "IHDR") return std::nullopt;
  if (!data.holds(16, 13)) return std::nullopt;
  auto width = static_cast<std::int64_t>(data.be(16, 4));
  auto height = static_cast<std::int64_t>(data.be(20, 4));
  int depth = data.at(24);
  int colour = data.at(25);
  // `bits` reports the stored depth, while the byte count is for the decoded pixel: a 4-bit gray
  // sample takes a whole byte, a 16-bit one two.
  bool wide = depth == 16;
  PictureHeader h;
  switch (colour) {
    case 0:
      h = depth == 1 ? layout("png", width, height, 1, 1, "monob", 1)
                     : layout("png", width, height, depth, 1, wide ? "gray16be" : "gray", wide ? 2 : 1);
      break;
    case 2: h = layout("png", width, height, depth, 3, wide ? "rgb48be" : "rgb24", wide ? 6 : 3); break;
    case 3:
      // The three channels are those of the palette's colours; a pixel itself is a one-byte index.
      h = layout("png", width, height, depth, 3, "pal8", 1);
      h.palette = true;
      break;
    case 4:
      h = layout("png", width, height, depth, 2, wide ? "ya16be" : "ya8", wide ? 4 : 2);
      h.alpha = true;
      break;
    case 6:
      h = layout("png", width, height, depth, 4, wide ? "rgba64be" : "rgba", wide ? 8 : 4);
      h.alpha = true;
      break;
    default: return std::nullopt;
  }
  return h;
}

bool is_start_of_frame(int marker) {
  // The three markers left out lie in the same range but carry tables or are reserved, so their
  // bodies hold no picture size.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The pixel format of a three-component JPEG by its luma sampling against its chroma.
std::pair<std::string, double> jpeg_colour_layout(int h0, int v0, int h1, int v1) {
  // Guards the divisions below against a chroma factor of zero.
  if (h1 == 0 || v1 == 0) return {"yuvj444p", 3};
  // Luma 2x2 over chroma 1x1 gives 2 and 2: one luma byte plus two chroma bytes shared by four
  // pixels, 1.5 in all. Ratios not listed, such as 0 for chroma finer than luma, fall through to
  // 4:4:4, which has the highest byte count here.
  int h = h0 / h1, v = v0 / v1;
  if (h == 2 && v == 2) return {"yuvj420p", 1.5};
  if (h == 2 && v == 1) return {"yuvj422p", 2};
  if (h == 1 && v == 2) return {"yuvj440p", 2};
  if (h == 4 && v == 1) return {"yuvj411p", 1.5};
  return {"yuvj444p", 3};
}

// The layout a start-of-frame segment body at `body` declares.
std::optional<PictureHeader> jpeg_frame(ImagePrefix& data, uint64_t body, int marker) {
  if (!data.holds(body, 6)) return std::nullopt;
  int precision = data.at(body);
  auto height = static_cast<std::int64_t>(data.be(body + 1, 2));
  auto width = static_cast<std::int64_t>(data.be(body + 3, 2));
  int components = data.at(body + 5);
  // Each component has a three-byte entry; checking them all here is what allows `factor` to read
  // without a test of its own.
  if (components < 1 || !data.holds(body + 6, 3 * static_cast<uint64_t>(components))) return std::nullopt;
  auto factor = [&](int c, bool horizontal) {
    // The entry's second byte packs both sampling factors: 0x21 means 2 horizontally and 1
    // vertically.
    int hv = data.at(body + 6 + 3 * static_cast<uint64_t>(c) + 1);
    return horizontal ? hv >> 4 : hv & 15;
  };
  double wide = precision > 8 ? 2 : 1;
  PictureHeader h;
  if (components == 1) {
    h = layout("mjpeg", width, height, precision, 1, precision > 8 ? "gray16le" : "gray", wide);
  } else if (components == 3) {
    auto [pix_fmt, bytes] = jpeg_colour_layout(factor(0, true), factor(0, false), factor(1, true), factor(1, false));
    h = layout("mjpeg", width, height, precision, 3, precision > 8 ? "yuv444p16le" : pix_fmt, bytes * wide);
  } else {
    h = layout("mjpeg", width, height, precision, components, "gbrap", 4 * wide);
  }
  // Progressive and hierarchical coding keep 16-bit coefficients of every sample until the end.
  bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
  // Dividing by `wide` leaves samples per pixel, each then counted as two bytes. 4:2:0 gives 3 at
  // 8 bits (2 * 1.5 / 1) and also at 12 bits (2 * 3 / 2).
  if (progressive) h.coefficient_bytes_per_pixel = 2 * h.frame_bytes_per_pixel / wide;
  return h;
}

// Hops from marker to marker until a start of frame turns up. Anything that is not a marker where
// one is due, or image data before a frame, ends the search with nullopt.
std::optional<PictureHeader> jpeg_header(ImagePrefix& data) {
  if (data.bytes(0, 2) != "\xFF\xD8") return std::nullopt;
  uint64_t pos = 2;
  while (data.holds(pos, 4)) {
    if (data.at(pos) != 0xFF) return std::nullopt;
    int marker = data.at(pos + 1);
    if (marker == 0xFF) {  // fill byte
      // One byte only: the next 0xFF may be the one that introduces the real marker.
      ++pos;
      continue;
    }
    // These markers stand alone; reading a length after them would take the following marker for a
    // size.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the data
    uint64_t length = data.be(pos + 2, 2);
    // The length includes its own two bytes, so a smaller value is invalid and would put the next
    // step inside this segment.
    if (length < 2) return std::nullopt;
    if (is_start_of_frame(marker)) return jpeg_frame(data, pos + 4, marker);
    // Two marker bytes plus the length: a segment at 2 with length 16 is followed by one at 20.
    pos += 2 + length;
  }
  return std::nullopt;
}

// Remembers canvas size and alpha from the extended header, then stops at the first bitstream or
// animation frame, which settles the pixel format. The header has to come before the bitstream for
// its alpha flag to affect that choice.
std::optional<PictureHeader> webp_header(ImagePrefix& data) {
  if (data.bytes(0, 4) != "RIFF" || data.bytes(8, 4) != "WEBP") return std::nullopt;
  std::optional<PictureHeader> found;
  std::int64_t canvas_w = 0, canvas_h = 0;
  bool alpha = false;
  uint64_t pos = 12;
  for (int n = 0; n < kMaxWebpChunks && data.holds(pos, 8); ++n) {
    std::string_view kind = data.bytes(pos, 4);
    uint64_t size = data.le(pos + 4, 4);
    uint64_t body = pos + 8;
    if (kind == "VP8X" && data.holds(body, 10)) {
      alpha = (data.at(body) & 0x10) != 0;
      canvas_w = static_cast<std::int64_t>(data.le(body + 4, 3)) + 1;
      canvas_h = static_cast<std::int64_t>(data.le(body + 7, 3)) + 1;
    } else if (kind == "VP8 " && data.holds(body, 10) && data.bytes(body + 3, 3) == "\x9d\x01\x2a") {
      auto w = static_cast<std::int64_t>(data.le(body + 6, 2) & 0x3FFF);
      auto h = static_cast<std::int64_t>(data.le(body + 8, 2) & 0x3FFF);
      // Alpha adds a full-resolution plane of one byte per pixel to the 1.5 of 4:2:0.
      found = alpha ? layout("webp", w, h, 8, 4, "yuva420p", 2.5) : layout("webp", w, h, 8, 3, "yuv420p", 1.5);
      break;
    } else if (kind == "VP8L" && data.holds(body, 5) && data.at(body) == 0x2F) {
      uint64_t bits = data.le(body + 1, 4);
      auto w = static_cast<std::int64_t>(bits & 0x3FFF) + 1;
      auto h = static_cast<std::int64_t>((bits >> 14) & 0x3FFF) + 1;
      // The lossless kind is counted with four channels whether or not its alpha bit is set; the
      // bit goes into the flag alone.
      found = layout("webp", w, h, 8, 4, "argb", 4);
      found->alpha = ((bits >> 28) & 1) != 0;
      break;
    } else if (kind == "ANMF") {
      found = layout("webp", canvas_w, canvas_h, 8, 4, "argb", 4);  // frames are drawn on the canvas
      break;
    }
    pos = body + size + (size & 1);
  }
  if (!found) {
    // No bitstream was reached, perhaps because a large chunk fills the prefix. The canvas size
    // alone is then enough, at four bytes per pixel; without it nothing is known.
    if (canvas_w == 0) return std::nullopt;
    found = layout("webp", canvas_w, canvas_h, 8, alpha ? 4 : 3, "argb", 4);
  }
  // The larger of the two counts, so a bitstream smaller than its canvas does not lower the size.
  found->width = std::max(found->width, canvas_w);
  found->height = std::max(found->height, canvas_h);
  found->alpha = found->alpha || alpha || found->pix_fmt == "yuva420p";
  return found;
}

std::optional<PictureHeader> gif_header(ImagePrefix& data) {
  std::string_view magic = data.bytes(0, 6);
  if ((magic != "GIF87a" && magic != "GIF89a") || !data.holds(6, 4)) return std::nullopt;
  PictureHeader h = layout("gif", static_cast<std::int64_t>(data.le(6, 2)), static_cast<std::int64_t>(data.le(8, 2)), 8,
                           3, "bgra", 4);
  // The stored pixels are palette indices although the frame is counted as four-byte colour.
  h.palette = true;
  return h;
}

std::optional<PictureHeader> bmp_header(ImagePrefix& data) {
  if (data.bytes(0, 2) != "BM" || !data.holds(14, 4)) return std::nullopt;
  uint64_t info = data.le(14, 4);
  std::int64_t width = 0, height = 0;
  int bpp = 0;
  // The header's own size tells the variants apart: 12 bytes means 16-bit unsigned dimensions, 40
  // or more means signed 32-bit ones.
  if (info == 12 && data.holds(18, 8)) {
    width = static_cast<std::int64_t>(data.le(18, 2));
    height = static_cast<std::int64_t>(data.le(20, 2));
    bpp = static_cast<int>(data.le(24, 2));
  } else if (info >= 40 && data.holds(18, 12)) {
    width = std::abs(static_cast<std::int64_t>(static_cast<int32_t>(data.le(18, 4))));
    // A negative height marks rows stored from the top down. Widening to 64 bits before taking the
    // absolute value keeps the lowest 32-bit number from overflowing.
    height = std::abs(static_cast<std::int64_t>(static_cast<int32_t>(data.le(22, 4))));
    bpp = static_cast<int>(data.le(28, 2));
  } else {
    return std::nullopt;
  }
  PictureHeader h;
  if (bpp <= 8) {
    h = layout("bmp", width, height, bpp, 3, bpp == 1 ? "monob" : "pal8", 1);
    h.palette = true;
  } else if (bpp == 16) {
    // Five bits per colour channel, not 16: `bits` is the depth of one channel.
    h = layout("bmp", width, height, 5, 3, "rgb555le", 2);
  } else if (bpp == 24) {
    h = layout("bmp", width, height, 8, 3, "bgr24", 3);
  } else {
    h = layout("bmp", width, height, 8, 4, "bgra", 4);
  }
  return h;
}

enum : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kPhotometric = 262,
  kSamplesPerPixel = 277,
  kSubIfds = 330,
  kExtraSamples = 338,
};

// The layout of one TIFF image directory; nullopt without a size.
std::optional<PictureHeader> tiff_image(TiffDirectory& tiff, const TiffTable& ifd) {
  auto width = tiff.number(ifd, kImageWidth), height = tiff.number(ifd, kImageLength);
  if (!width || !height) return std::nullopt;
  // Both tags may be absent; the defaults describe a bilevel image with one sample per pixel.
  int bits = static_cast<int>(tiff.number(ifd, kBitsPerSample).value_or(1));
  int samples = static_cast<int>(tiff.number(ifd, kSamplesPerPixel).value_or(1));
  bool palette = tiff.number(ifd, kPhotometric) == uint64_t{3};
  bool alpha = ifd.count(kExtraSamples) != 0 || samples == 2 || samples >= 4;
  // Samples take whole bytes once decoded: three samples of 12 bits make 2 * 3 = 6 bytes per
  // pixel.
  double sample_bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  std::string pix_fmt;
  if (palette) pix_fmt = "pal8";
  else if (samples == 1) pix_fmt = bits == 1 ? "monob" : bits <= 8 ? "gray" : "gray16le";
  else if (samples == 2) pix_fmt = bits <= 8 ? "ya8" : "ya16le";
  else if (samples == 3) pix_fmt = bits <= 8 ? "rgb24" : "rgb48le";
  else pix_fmt = bits <= 8 ? "rgba" : "rgba64le";
  PictureHeader h = layout("tiff", static_cast<std::int64_t>(*width), static_cast<std::int64_t>(*height), bits,
                           palette ? 3 : samples, pix_fmt, palette ? 1 : sample_bytes * std::max(1, samples));
  h.palette = palette;
  h.alpha = alpha;
  return h;
}

// IFD0, or the largest of its sub-images when IFD0 is a reduced copy (a DNG's preview).
std::optional<PictureHeader> tiff_header(ImagePrefix& data) {
  std::optional<TiffDirectory> tiff = TiffDirectory::of(data);
  if (!tiff) return std::nullopt;
  TiffTable ifd0 = tiff->ifd(tiff->first_ifd_offset()).first;
  std::optional<PictureHeader> best = tiff_image(*tiff, ifd0);
  auto sub = ifd0.find(kSubIfds);
  if (sub != ifd0.end()) {
    for (uint64_t i = 0; i < std::min(sub->second.count, kMaxTiffSubIfds); ++i) {
      Json offset = tiff->value(sub->second, i);
      if (!offset.is_number_unsigned()) continue;
      std::optional<PictureHeader> image = tiff_image(*tiff, tiff->ifd(offset.get<uint64_t>()).first);
      // Strictly larger, so on a tie the earlier image stays. If IFD0 gave no size, the first
      // sub-image with one is taken.
      if (image && (!best || image->decode_bytes() > best->decode_bytes())) best = image;
    }
  }
  return best;
}

// A HEIF/AVIF primary item's coded size and depth. Its chroma is not in the
// boxes: 4:4:4 is assumed, which also covers a 4:2:0 picture with alpha.
std::optional<PictureHeader> heif_header(ImagePrefix& data) {
  std::optional<HeifPrimary> primary = heif_primary_of(data);
  if (!primary || primary->width <= 0 || primary->height <= 0) return std::nullopt;
  // The item type decides if it names a codec; otherwise, as for an item assembled from tiles, the
  // brand does.
  bool av1 = primary->item_type == "av01" ||
             (primary->item_type != "hvc1" && (primary->brand == "avif" || primary->brand == "avis"));
  int bits = primary->bits.empty() ? 8 : primary->bits.front();
  // The pixel format stays empty because the chroma is unknown; three full samples of one byte
  // each, or two above 8 bits, are counted.
  PictureHeader h = layout(av1 ? "av1" : "hevc", primary->width, primary->height, bits,
                           primary->bits.empty() ? 3 : static_cast<int>(primary->bits.size()), "", bits > 8 ? 6 : 3);
  return h;
}

}  // namespace

std::optional<PictureHeader> picture_header_of(ImagePrefix& data) {
  for (auto reader : {png_header, jpeg_header, webp_header, gif_header, bmp_header, tiff_header, heif_header}) {
    std::optional<PictureHeader> h = reader(data);
    if (h) {
      // A recognised picture without a usable size ends the search; the remaining readers are not
      // asked.
      if (h->width <= 0 || h->height <= 0) return std::nullopt;
      return h;
    }
  }
  return std::nullopt;
}

// Only the prefix is examined, so a JPEG whose start of frame lies beyond 8 MiB gives nullopt.
std::optional<PictureHeader> read_picture_header(const std::filesystem::path& path) {
  return read_image_prefix(path, kHeaderPrefixBytes, std::optional<PictureHeader>(), picture_header_of);
}

}  // namespace vesk

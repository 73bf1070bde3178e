/*
 * Finds the EXIF block of a picture file and flattens its directories into one JSON object of tag
 * names and texts. container_exif_tags picks the route: HEIF goes through libheif, a TIFF
 * structure is walked in place, and other containers are scanned for a block that exif_tags_of
 * parses from memory. The last two meet in exif_tags_in, where an ExifWalk starts at the first
 * directory and entry_text words each value. The scanners hop from one segment, chunk or box to
 * the next by its declared length.
 */
#include "app/info/images/exif_block.h"

#include <array>
#include <set>

#include "app/core/unicode_text.h"
#include "app/info/images/exif_tag_names.h"
#include "app/info/images/heif_document.h"
#include "app/info/images/tiff_ifd.h"

namespace vesk {

namespace {

struct TagName {
  uint16_t id;
  const char* name;
};

// IFD0 and the Exif directory by their standard names; the ids the prober
// knows only by number ("0x9011") are left out, and get that form.
// clang-format off
constexpr TagName kMainTags[] = {
    {0x00FE, "NewSubfileType"}, {0x0100, "ImageWidth"}, {0x0101, "ImageLength"}, {0x0102, "BitsPerSample"},
    {0x0103, "Compression"}, {0x0106, "PhotometricInterpretation"}, {0x010E, "ImageDescription"},
    {0x010F, "Make"}, {0x0110, "Model"}, {0x0111, "StripOffsets"}, {0x0112, "Orientation"},
    {0x0115, "SamplesPerPixel"}, {0x0116, "RowsPerStrip"}, {0x0117, "StripByteCounts"}, {0x011A, "XResolution"},
    {0x011B, "YResolution"}, {0x011C, "PlanarConfiguration"}, {0x0128, "ResolutionUnit"}, {0x0131, "Software"},
    {0x0132, "DateTime"}, {0x013B, "Artist"}, {0x013D, "Predictor"}, {0x013E, "WhitePoint"},
    {0x013F, "PrimaryChromaticities"}, {0x0142, "TileWidth"}, {0x0143, "TileLength"}, {0x0144, "TileOffsets"},
    {0x0145, "TileByteCounts"}, {0x014A, "SubIFDs"}, {0x0152, "ExtraSamples"}, {0x0153, "SampleFormat"},
    {0x0201, "JPEGInterchangeFormat"}, {0x0202, "JPEGInterchangeFormatLength"}, {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"}, {0x0213, "YCbCrPositioning"}, {0x0214, "ReferenceBlackWhite"},
    {0x8298, "Copyright"}, {0x829A, "ExposureTime"}, {0x829D, "FNumber"}, {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"}, {0x8827, "ISOSpeedRatings"}, {0x8828, "OECF"}, {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"}, {0x9004, "DateTimeDigitized"}, {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel"}, {0x9201, "ShutterSpeedValue"}, {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"}, {0x9204, "ExposureBiasValue"}, {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"}, {0x9207, "MeteringMode"}, {0x9208, "LightSource"}, {0x9209, "Flash"},
    {0x920A, "FocalLength"}, {0x9214, "SubjectArea"}, {0x9286, "UserComment"}, {0xA000, "FlashpixVersion"},
    {0xA001, "ColorSpace"}, {0xA002, "PixelXDimension"}, {0xA003, "PixelYDimension"},
    {0xA004, "RelatedSoundFile"}, {0xA20B, "FlashEnergy"}, {0xA20E, "FocalPlaneXResolution"},
    {0xA20F, "FocalPlaneYResolution"}, {0xA210, "FocalPlaneResolutionUnit"}, {0xA214, "SubjectLocation"},
    {0xA215, "ExposureIndex"}, {0xA217, "SensingMethod"}, {0xA300, "FileSource"}, {0xA301, "SceneType"},
    {0xA302, "CFAPattern"}, {0xA401, "CustomRendered"}, {0xA402, "ExposureMode"}, {0xA403, "WhiteBalance"},
    {0xA404, "DigitalZoomRatio"}, {0xA405, "FocalLengthIn35mmFilm"}, {0xA406, "SceneCaptureType"},
    {0xA407, "GainControl"}, {0xA408, "Contrast"}, {0xA409, "Saturation"}, {0xA40A, "Sharpness"},
    {0xA40B, "DeviceSettingDescription"}, {0xA40C, "SubjectDistanceRange"}, {0xC612, "DNGVersion"},
    {0xC614, "UniqueCameraModel"},
};
// The position is the tag id, so the order must not change and nothing may be left out: id 2 is
// "GPSLatitude", id 29 "GPSDateStamp".
constexpr std::array<const char*, 32> kGpsTags{
    "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude", "GPSAltitudeRef",
    "GPSAltitude", "GPSTimeStamp", "GPSSatellites", "GPSStatus", "GPSMeasureMode", "GPSDOP", "GPSSpeedRef",
    "GPSSpeed", "GPSTrackRef", "GPSTrack", "GPSImgDirectionRef", "GPSImgDirection", "GPSMapDatum",
    "GPSDestLatitudeRef", "GPSDestLatitude", "GPSDestLongitudeRef", "GPSDestLongitude", "GPSDestBearingRef",
    "GPSDestBearing", "GPSDestDistanceRef", "GPSDestDistance", "GPSProcessingMethod", "GPSAreaInformation",
    "GPSDateStamp", "GPSDifferential", "GPSHPositioningError"};
// clang-format on

enum : uint16_t {
  // The three pointers lead to further directories, and the last four ids are skipped by the walk;
  // kUserComment alone names a value that is read, with its own layout.
  kExifPointer = 0x8769,
  kGpsPointer = 0x8825,
  kInteropPointer = 0xA005,
  kUserComment = 0x9286,
  kMakerNote = 0x927C,
  kXmp = 0x02BC,
  kIptc = 0x83BB,
  kIccProfile = 0x8773,
};

// These caps keep a damaged or huge count from producing endless text. Values over a cap are
// dropped whole, not cut short.
constexpr uint64_t kMaxValues = 256;
constexpr uint64_t kMaxTextBytes = uint64_t{64} * 1024;
constexpr std::size_t kMaxTags = 1024;

// The flag is needed because GPS ids are small numbers with a meaning of their own. An id found in
// neither table is spelled as four hex digits: 0xA434 gives "0xA434", and GPS id 32, one past the
// table, gives "0x0020".
std::string tag_name(uint16_t id, bool gps) {
  if (gps && id < kGpsTags.size()) return kGpsTags[id];
  if (!gps) {
    for (const TagName& t : kMainTags)
      if (t.id == id) return t.name;
  }
  static const char* const hex = "0123456789ABCDEF";
  return std::string("0x") + hex[(id >> 12) & 15] + hex[(id >> 8) & 15] + hex[(id >> 4) & 15] + hex[id & 15];
}

// Accepts ASCII from space to tilde. An empty view passes too, so the caller checks the size
// itself.
bool printable(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// An UNDEFINED value: text when it reads as text (a comment without its
// character code), else its bytes as numbers.
std::optional<std::string> undefined_text(TiffDirectory& tiff, uint16_t id, const TiffEntry& e) {
  if (e.count > kMaxTextBytes) return std::nullopt;
  std::string_view raw = tiff.bytes(e);
  // A comment opens with an eight-byte code naming its character set; one no longer than that
  // holds no text.
  if (id == kUserComment) raw = raw.size() > 8 ? raw.substr(8) : std::string_view();  // the character code
  while (!raw.empty() && (raw.back() == '\0' || raw.back() == ' ')) raw.remove_suffix(1);
  // Two characters are required so that a lone byte is read as a number. The bytes 30 32 33 30 in
  // hex give "0230", while a single 01 falls through to the list below and gives "1".
  if (raw.size() >= 2 && printable(raw)) return std::string(raw);
  // A comment that is not plain ASCII is dropped here, since a list of its bytes would tell a
  // reader nothing.
  if (id == kUserComment || raw.empty() || raw.size() > kMaxValues) return std::nullopt;
  std::string out;
  for (unsigned char c : raw) out += (out.empty() ? "" : ", ") + std::to_string(c);
  return out;
}

// The text of an entry as the prober writes a JPEG's: numbers and ratios
// joined by ", "; nullopt for an empty, oversized or binary value.
std::optional<std::string> entry_text(TiffDirectory& tiff, uint16_t id, const TiffEntry& e) {
  if (e.type == kTiffAscii) {
    // For this type the count is a number of bytes, hence the text cap and not the value cap.
    if (e.count > kMaxTextBytes) return std::nullopt;
    std::string text = tiff.value(e).get<std::string>();
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  }
  if (e.type == kTiffUndefined) return undefined_text(tiff, id, e);
  if (e.count == 0 || e.count > kMaxValues) return std::nullopt;
  std::string out;
  for (uint64_t i = 0; i < e.count; ++i) {
    Json v = tiff.value(e, i);
    if (v.is_null()) return std::nullopt;  // another type, or outside the block
    // Strings are taken as they are because dump() would put quotes around them.
    out += (i ? ", " : "") + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

// Collects the tags of linked directories into one flat object. It keeps a reference to the
// TiffDirectory, which must outlive it. Where two directories hold a tag of the same name, the one
// read later wins.
class ExifWalk {
 public:
  explicit ExifWalk(TiffDirectory& tiff) : tiff_(tiff) {}

  void directory(uint64_t offset, bool gps, int depth) {
    // Offsets come from the file and may point back to a directory already read; the visited set
    // ends such loops, and the depth limit ends long chains. IFD0 is depth 0 and the directories
    // it points to are depth 1. Offset 0 means there is no directory.
    if (depth > 2 || offset == 0 || !visited_.insert(offset).second) return;
    TiffTable table = tiff_.ifd(offset).first;
    for (const auto& [id, entry] : table) {
      if (tags_.size() >= kMaxTags) return;
      // Pointers are followed only outside a GPS directory and never become tags themselves. The
      // interoperability directory is not entered.
      if (!gps && (id == kExifPointer || id == kGpsPointer || id == kInteropPointer)) {
        // An unreadable pointer becomes offset 0, which the call turns away at once.
        if (id != kInteropPointer) directory(tiff_.number(table, id).value_or(0), id == kGpsPointer, depth + 1);
        continue;
      }
      // These hold whole blocks in formats of their own, not values to show as text.
      if (id == kMakerNote || id == kXmp || id == kIptc || id == kIccProfile) continue;
      if (std::optional<std::string> text = entry_text(tiff_, id, entry)) tags_[tag_name(id, gps)] = *text;
    }
  }
  // Moves the tags out, so it is meant to be called once, after the walk.
  Json take() { return std::move(tags_); }

 private:
  TiffDirectory& tiff_;
  std::set<uint64_t> visited_;
  Json tags_ = Json::object();
};

Json exif_tags_in(ImagePrefix& data) {
  std::optional<TiffDirectory> tiff = TiffDirectory::of(data);
  if (!tiff) return Json::object();
  ExifWalk walk(*tiff);
  walk.directory(tiff->first_ifd_offset(), false, 0);
  return walk.take();
}

// Walks the marker segments that follow the two-byte start marker, stopping at the first byte that
// is not 0xFF where a marker is due.
std::optional<std::string> jpeg_exif(ImagePrefix& data) {
  uint64_t pos = 2;
  while (data.holds(pos, 4) && data.at(pos) == 0xFF) {
    int marker = data.at(pos + 1);
    // After the start of scan comes compressed data, which has no segment lengths to hop by; 0xD9
    // ends the image.
    if (marker == 0xDA || marker == 0xD9) break;
    uint64_t length = data.be(pos + 2, 2);
    // The length counts its own two bytes, so a smaller one is malformed.
    if (length < 2) break;
    // XMP travels in APP1 segments too, so the marker alone does not prove EXIF.
    if (marker == 0xE1 && data.bytes(pos + 4, 6) == std::string_view("Exif\0\0", 6))
      return std::string(data.bytes(pos + 10, length - 8));
    pos += 2 + length;
  }
  return std::nullopt;
}

std::optional<std::string> png_exif(ImagePrefix& data) {
  // Skips the eight-byte PNG signature.
  uint64_t pos = 8;
  for (int n = 0; n < 10000 && data.holds(pos, 8); ++n) {
    uint64_t length = data.be(pos, 4);
    std::string_view kind = data.bytes(pos + 4, 4);
    if (kind == "eXIf")
      return length <= kExifBlockMaxBytes ? std::optional<std::string>(data.bytes(pos + 8, length)) : std::nullopt;
    if (kind == "IEND") break;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. The first chunk,
    // with 13 bytes of data, leads from 8 to 33.
    pos += 12 + length;
  }
  return std::nullopt;
}

std::optional<std::string> webp_exif(ImagePrefix& data) {
  uint64_t pos = 12;
  for (int n = 0; n < 1000 && data.holds(pos, 8); ++n) {
    uint64_t size = data.le(pos + 4, 4);
    if (data.bytes(pos, 4) == "EXIF")
      return size <= kExifBlockMaxBytes ? std::optional<std::string>(data.bytes(pos + 8, size)) : std::nullopt;
    // RIFF pads odd chunks to an even length, without counting the pad byte in the size: a size of
    // 5 moves on by 14.
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// JPEG 2000's boxes: EXIF in a uuid box ("JpgTiffExif->JP2") or an "Exif" box.
std::optional<std::string> jp2_exif(ImagePrefix& data) {
  static const std::string_view kExifUuid("JpgTiffExif->JP2", 16);
  uint64_t pos = 0;
  for (int n = 0; n < 1000 && data.holds(pos, 8); ++n) {
    uint64_t size = data.be(pos, 4), header = 8;
    std::string_view kind = data.bytes(pos + 4, 4);
    // Size 1 means that the real size follows as 64 bits, making the header 16 bytes; size 0 means
    // the box runs to the end of the data.
    if (size == 1 && data.holds(pos + 8, 8)) {
      size = data.be(pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - pos;
    }
    // A box smaller than its own header would make the length below wrap around.
    if (size < header) break;
    uint64_t body = pos + header, length = size - header;
    // An oversized box is stepped over and the search goes on, whereas the PNG and WebP scans give
    // up at an oversized EXIF chunk.
    if (length <= kExifBlockMaxBytes) {
      if (kind == "uuid" && data.bytes(body, 16) == kExifUuid) return std::string(data.bytes(body + 16, length - 16));
      if (kind == "Exif") return std::string(data.bytes(body, length));
    }
    pos += size;
  }
  return std::nullopt;
}

}  // namespace

Json exif_tags_of(std::string_view data) {
  // Offsets inside the block count from the TIFF header, so the prefix must go before parsing.
  if (data.starts_with(std::string_view("Exif\0\0", 6))) data.remove_prefix(6);
  ImagePrefix block = ImagePrefix::of_memory(data);
  try {
    return exif_tags_in(block);
  } catch (const ImageReadError&) {
    // A read error discards the tags gathered so far as well.
    return Json::object();
  }
}

std::optional<std::string> container_exif_block(ImagePrefix& data) {
  if (data.bytes(0, 2) == "\xFF\xD8") return jpeg_exif(data);
  if (data.bytes(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return png_exif(data);
  if (data.bytes(0, 4) == "RIFF" && data.bytes(8, 4) == "WEBP") return webp_exif(data);
  // The explicit length matters: taken as a C string, this signature would end at its first byte,
  // a zero.
  if (data.bytes(0, 12) == std::string_view("\0\0\0\x0CjP  \r\n\x87\n", 12)) return jp2_exif(data);
  return std::nullopt;
}

Json container_exif_tags(const std::filesystem::path& path) {
  // A HEIF/AVIF file keeps its block as an item, which libheif finds.
  if (std::optional<HeifPrimary> boxes = read_heif_primary(path)) {
    std::optional<HeifFacts> facts = read_heif_facts(path, 0);
    return heif_exif_tags(facts ? facts->exif : "", boxes);
  }
  return read_image_prefix(path, kExifContainerPrefixBytes, Json::object(), [](ImagePrefix& data) {
    if (TiffDirectory::of(data)) return exif_tags_in(data);  // a TIFF or DNG file is its own block
    // The block is a copy of its own, so its offsets start at 0 again, as exif_tags_of expects.
    std::optional<std::string> block = container_exif_block(data);
    return block ? exif_tags_of(*block) : Json::object();
  });
}

std::optional<int> exif_orientation(const Json& tags) {
  const Json* value = find_exif_tag(tags, "Orientation");
  if (!value) return std::nullopt;
  std::optional<std::string> text = tag_value_text(*value);
  if (!text) return std::nullopt;
  std::string t = trim_unicode(*text);
  // Only a single digit passes once blanks are trimmed: "6" gives 6, while "0", "9" and "12" give
  // nothing.
  if (t.size() != 1 || t[0] < '1' || t[0] > '8') return std::nullopt;
  return t[0] - '0';
}

}  // namespace vesk

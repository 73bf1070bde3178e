/*
 * Collects the photo tags, size, bit depth and orientation of a TIFF-based raw file by walking its
 * directories, and cuts out its largest JPEG preview. raw_tiff_info_of reads IFD0 first, then the
 * Exif IFD, the chained IFDs and the SubIFDs, with the helpers filling one shared RawTiffInfo. The
 * chained and SubIFD tables gather in one list, which is searched for the preview last.
 * raw_tiff_preview_jpeg runs that pass first, then opens the file again without the prefix limit
 * to copy the bytes found.
 */
#include "app/info/images/raw_tiff.h"

#include <algorithm>
#include <set>
#include <vector>

#include "app/core/unicode_text.h"
#include "app/info/images/tiff_ifd.h"

namespace vesk {

const std::map<std::string, std::string> kMediaInfoRawTiffFormats = {{".arw", "Sony ARW (RAW)"}};

namespace {

struct TagKey {
  uint16_t tag;
  const char* key;
};
constexpr TagKey kRawTiffIfd0Tags[] = {
    {271, "Make"}, {272, "Model"}, {305, "Software"}, {315, "Artist"}, {33432, "Copyright"}};
constexpr TagKey kRawTiffExifTags[] = {{33434, "ExifIFD/ExposureTime"},    {33437, "ExifIFD/FNumber"},
                                       {34855, "ExifIFD/ISOSpeedRatings"}, {36867, "ExifIFD/DateTimeOriginal"},
                                       {36881, "ExifIFD/0x9011"},          {37380, "ExifIFD/ExposureBiasValue"},
                                       {37386, "ExifIFD/FocalLength"},     {41989, "ExifIFD/FocalLengthIn35mmFilm"},
                                       {42036, "ExifIFD/0xA434"}};

enum : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kOrientation = 274,
  kSubIfds = 330,
  kJpegOffset = 513,
  kJpegLength = 514,
  kExifIfd = 34665,
  kPixelXDimension = 40962,
  kPixelYDimension = 40963,
};

// Zero is not empty here, so a tag whose value is 0 still reaches the result; is_set is the
// stricter test.
bool is_empty_value(const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()); }
// Truthy as the header's numbers are used: not null, not 0, not "".
bool is_set(const Json& v) { return !is_empty_value(v) && !(v.is_number() && v.get<long long>() == 0); }

using TiffHeader = TiffDirectory;
using IfdTable = TiffTable;

// An IFD offset held by a tag; text there cannot be an offset.
uint64_t offset_value(TiffHeader& header, const TiffEntry& e, uint64_t index, const char* what) {
  Json v = header.value(e, index);
  if (v.is_string() && !v.get<std::string>().empty())
    throw RawTiffError(std::string("malformed TIFF header: ") + what + " written as text");
  // Null or empty text becomes 0, which TiffDirectory::ifd answers with an empty table, so an
  // unreadable pointer ends quietly instead of throwing.
  return v.is_number() ? v.get<uint64_t>() : 0;
}

// A tag that is present but unreadable is stored as null here; raw_tiff_info_of drops such values
// when it copies the tags to the result.
void copy_tags(TiffHeader& header, const IfdTable& ifd, const TagKey* rows, size_t n, Json& tags) {
  for (size_t i = 0; i < n; ++i) {
    auto it = ifd.find(rows[i].tag);
    if (it != ifd.end()) tags[rows[i].key] = header.value(it->second);
  }
}

// The Exif IFD that IFD0 points to, when it does: its photo tags into `tags`,
// and the image size when it gives both dimensions.
void read_exif_ifd(TiffHeader& header, const IfdTable& ifd0, Json& tags, RawTiffInfo& info) {
  if (!ifd0.count(kExifIfd)) return;
  IfdTable exif = header.ifd(offset_value(header, ifd0.at(kExifIfd), 0, "Exif IFD pointer")).first;
  copy_tags(header, exif, kRawTiffExifTags, std::size(kRawTiffExifTags), tags);
  // Both tags are required so that width and height come from the same directory. A width that
  // decodes to null still lets read_sub_ifds supply the size.
  if (exif.count(kPixelXDimension) && exif.count(kPixelYDimension)) {
    info.width = header.value(exif.at(kPixelXDimension));
    info.height = header.value(exif.at(kPixelYDimension));
  }
}

// IFD0 and at most 7 chained IFDs; a chain that loops stops at the first repeat.
std::vector<IfdTable> chained_ifds(TiffHeader& header, const IfdTable& ifd0, uint64_t next0) {
  std::vector<IfdTable> tables{ifd0};
  std::set<uint64_t> visited;
  // The limit of 8 counts IFD0, which is already in the list. An offset is recorded before its
  // table is read, so a table that points to itself is read once.
  for (uint64_t offset = next0; offset != 0 && !visited.count(offset) && tables.size() < 8;) {
    visited.insert(offset);
    auto [table, next] = header.ifd(offset);
    tables.push_back(std::move(table));
    offset = next;
  }
  return tables;
}

// A SubIFD with a compression and a width that is not a JPEG (6 or 7).
bool holds_raw_image(TiffHeader& header, const IfdTable& sub) {
  if (!sub.count(kCompression) || !sub.count(kImageWidth)) return false;
  Json compression = header.value(sub.at(kCompression));
  // Codes 6 and 7 are TIFF's two JPEG compressions; a SubIFD using them gives neither size nor bit
  // depth, but can still supply the preview.
  return !(compression == 6 || compression == 7);
}

// The first eight SubIFDs of IFD0, appended to `tables`. Each raw image among
// them gives the bit depth, and the size when none is known yet.
void read_sub_ifds(TiffHeader& header, const IfdTable& ifd0, RawTiffInfo& info, std::vector<IfdTable>& tables) {
  if (!ifd0.count(kSubIfds)) return;
  const TiffEntry& sub_ifds = ifd0.at(kSubIfds);
  for (uint64_t index = 0; index < std::min<uint64_t>(sub_ifds.count, 8); ++index) {
    IfdTable sub = header.ifd(offset_value(header, sub_ifds, index, "SubIFD offset")).first;
    if (holds_raw_image(header, sub)) {
      // The size comes from the first raw SubIFD and only if the Exif IFD gave none, while the bit
      // depth below is overwritten by each later raw SubIFD that has one: depths 14 and then 12
      // end as 12.
      if (info.width.is_null() || info.width == 0 || info.width == "") {
        info.width = header.value(sub.at(kImageWidth));
        info.height = sub.count(kImageLength) ? header.value(sub.at(kImageLength)) : Json(0);
      }
      if (sub.count(kBitsPerSample)) info.bit_depth = header.value(sub.at(kBitsPerSample));
    }
    // Tables that hold no raw image are kept too, since largest_preview looks for JPEG locations
    // in all of them.
    tables.push_back(std::move(sub));
  }
}

using Span = std::pair<uint64_t, uint64_t>;  // offset, length

// The largest JPEG preview that the tables locate inside the file; of two
// equally long, the one further in.
std::optional<Span> largest_preview(TiffHeader& header, const std::vector<IfdTable>& tables, uint64_t file_size) {
  std::optional<Span> best;
  for (const IfdTable& table : tables) {
    if (!table.count(kJpegOffset) || !table.count(kJpegLength)) continue;
    Json offset = header.value(table.at(kJpegOffset)), length = header.value(table.at(kJpegLength));
    if (!is_set(offset) || !is_set(length)) continue;
    if (offset.is_string() || length.is_string())
      throw RawTiffError("malformed TIFF header: preview location written as text");
    uint64_t off = offset.get<uint64_t>(), len = length.get<uint64_t>();
    // The test is against the file size, not the prefix, because a preview may lie beyond the
    // bytes read so far. In a file of 1000 bytes, offset 900 with length 200 ends at 1100 and is
    // skipped.
    if (off + len > file_size) continue;
    if (!best || len > best->second || (len == best->second && off > best->first)) best = Span{off, len};
  }
  return best;
}

}  // namespace

std::optional<RawTiffInfo> raw_tiff_info_of(ImagePrefix& data) {
  std::optional<TiffDirectory> tiff = TiffDirectory::of(data);
  if (!tiff) return std::nullopt;
  // Checked before first_ifd_offset, which would return 0 here and make a cut header look like one
  // with an empty IFD0.
  if (!data.holds(4, 4)) throw RawTiffError("malformed TIFF header: no room for the first IFD offset");
  TiffHeader& header = *tiff;
  auto [ifd0, next0] = header.ifd(header.first_ifd_offset());
  // The table is also empty when the first offset is 0 or points outside the prefix, so those
  // files give nullopt rather than an error.
  if (ifd0.empty()) return std::nullopt;

  RawTiffInfo info;
  Json tags = Json::object();
  copy_tags(header, ifd0, kRawTiffIfd0Tags, std::size(kRawTiffIfd0Tags), tags);
  Json orientation = ifd0.count(kOrientation) ? header.value(ifd0.at(kOrientation)) : Json(1);
  // Must come before read_sub_ifds, which fills in the size only while none is known; the other
  // way round, the raw image's size would be replaced by the Exif one.
  read_exif_ifd(header, ifd0, tags, info);
  std::vector<IfdTable> tables = chained_ifds(header, ifd0, next0);
  read_sub_ifds(header, ifd0, info, tables);
  // Runs after both the chain and the SubIFDs have been added to the list, as any of these tables
  // can locate a preview.
  info.preview = largest_preview(header, tables, data.file_size());
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (!is_empty_value(it.value())) info.tags[it.key()] = it.value();
  // Null, text or a number outside 1 to 8 leaves the default orientation of 1.
  if (orientation.is_number_integer() && orientation.get<long long>() >= 1 && orientation.get<long long>() <= 8)
    info.orientation = orientation.get<int>();
  return info;
}

std::optional<RawTiffInfo> raw_tiff_info(const std::filesystem::path& path, uint64_t max_bytes) {
  return read_image_prefix(path, max_bytes, std::optional<RawTiffInfo>(), raw_tiff_info_of);
}

ByteString exif_orientation_segment(int orientation) {
  // The explicit length of 36 is needed because the data contains NUL bytes. The length field
  // 0x0022 is 34, the segment without its two marker bytes. The literals are split on purpose:
  // joined, the E of "Exif" would be read as another hex digit of \x22.
  ByteString segment(
      "\xFF\xE1\x00\x22"
      "Exif\x00\x00"
      "II\x2A\x00\x08\x00\x00\x00"
      "\x01\x00"
      "\x12\x01\x03\x00\x01\x00\x00\x00"
      "\x00\x00\x00\x00"
      "\x00\x00\x00\x00",
      36);
  // The tag's value starts at byte 28: 4 bytes of marker and length, 6 of "Exif" and NULs, 8 of
  // TIFF header, 2 of entry count, then 8 into the entry. "II" means low byte first, so
  // orientation 6 is written as 06 00.
  segment[28] = static_cast<char>(orientation & 0xFF);
  segment[29] = static_cast<char>((orientation >> 8) & 0xFF);
  return segment;
}

std::optional<ByteString> raw_tiff_preview_jpeg(const std::filesystem::path& path) {
  // This call is outside the try block below, so a RawTiffError from a malformed header reaches
  // the caller instead of becoming nullopt.
  std::optional<RawTiffInfo> info = raw_tiff_info(path);
  if (!info || !info->preview) return std::nullopt;
  auto [offset, length] = *info->preview;
  // The span was checked only against the file size, so the default prefix may not reach it.
  std::optional<ImagePrefix> file = ImagePrefix::open(path, ImagePrefix::kWholeFile);
  if (!file) return std::nullopt;
  ByteString jpeg;
  try {
    jpeg = ByteString(file->bytes(offset, length));
  } catch (const ImageReadError&) {
    return std::nullopt;
  }
  if (!jpeg.starts_with("\xFF\xD8")) return std::nullopt;
  if (info->orientation == 1) return jpeg;
  // The first two bytes are the SOI marker, which must stay in front. The new segment goes ahead
  // of the JPEG's own segments, which are kept unchanged, and the result is 36 bytes longer.
  return jpeg.substr(0, 2) + exif_orientation_segment(info->orientation) + jpeg.substr(2);
}

}  // namespace vesk

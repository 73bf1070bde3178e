#pragma once
// The image file directories of a TIFF structure (a TIFF or DNG file, a
// camera RAW, or the EXIF block another container embeds): entries read
// from a bounded prefix, values decoded one by one. Nothing past the prefix
// is trusted; a count or an offset that points outside it yields no value.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "app/core/json.h"
#include "app/info/images/image_bytes.h"

namespace vesk {

enum TiffType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffIfd = 13,  // an IFD offset, stored as LONG
};

struct TiffEntry {
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t value_pos = 0;  // where the values start, from the structure's first byte
};
using TiffTable = std::map<uint16_t, TiffEntry>;

class TiffDirectory {
 public:
  // The structure that starts at byte 0 of `data` ("II*\0" or "MM\0*");
  // nullopt for anything else. `data` must outlive the object.
  static std::optional<TiffDirectory> of(ImagePrefix& data);

  bool little_endian() const { return le_; }
  // Where IFD0 lies; 0 when the header is cut off before it.
  uint64_t first_ifd_offset();
  uint64_t num(uint64_t pos, int width) { return le_ ? data_->le(pos, width) : data_->be(pos, width); }

  // The IFD at `offset` and the offset of the next one (0 for none).
  std::pair<TiffTable, uint64_t> ifd(uint64_t offset);

  // Value number `index` of an entry: ASCII as text (up to its first NUL,
  // blanks trimmed), SHORT/LONG/SSHORT/SLONG/BYTE as an integer, RATIONAL
  // and SRATIONAL as "num:den"; null for other types or values outside
  // the prefix.
  Json value(const TiffEntry& e, uint64_t index = 0);
  // The raw bytes of an entry's values (cut at the prefix).
  std::string_view bytes(const TiffEntry& e);
  // An unsigned integer value, nullopt when the entry holds none.
  std::optional<uint64_t> number(const TiffTable& table, uint16_t tag, uint64_t index = 0);

 private:
  TiffDirectory(ImagePrefix& data, bool little_endian) : data_(&data), le_(little_endian) {}
  ImagePrefix* data_;
  bool le_;
};

// Size in bytes of one value of a TIFF type (1 for unknown types).
uint64_t tiff_type_size(uint16_t type);

}  // namespace vesk

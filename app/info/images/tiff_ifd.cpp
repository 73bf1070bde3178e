/*
 * Reads TIFF directories and decodes their values on demand, in the byte order its signature
 * selects. ifd() records only the type, count and position of each entry; value(), bytes() and
 * number() use that record to fetch the data later. A bad position therefore does not spoil the
 * table, and shows up only when that value is asked for. Positions count from the first byte of
 * the prefix.
 */
#include "app/info/images/tiff_ifd.h"

#include <string>

#include "app/core/unicode_text.h"

namespace vesk {

uint64_t tiff_type_size(uint16_t type) {
  switch (type) {
    case kTiffShort:
    case kTiffSShort: return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffIfd:
    case 11: return 4;  // FLOAT
    case kTiffRational:
    case kTiffSRational:
    case 12: return 8;  // DOUBLE
    default: return 1;  // BYTE, ASCII, UNDEFINED and unknown types
  }
}

std::optional<TiffDirectory> TiffDirectory::of(ImagePrefix& data) {
  std::string_view signature = data.bytes(0, 4);
  if (signature == std::string_view("II*\0", 4)) return TiffDirectory(data, true);
  if (signature == std::string_view("MM\0*", 4)) return TiffDirectory(data, false);
  return std::nullopt;
}

uint64_t TiffDirectory::first_ifd_offset() { return data_->holds(4, 4) ? num(4, 4) : 0; }

std::pair<TiffTable, uint64_t> TiffDirectory::ifd(uint64_t offset) {
  TiffTable table;
  if (offset == 0 || !data_->holds(offset, 2)) return {table, 0};
  uint64_t n = num(offset, 2);
  for (uint64_t i = 0; i < n; ++i) {
    // Entries are 12 bytes each after a 2-byte count: in an IFD at offset 8, entry 2 starts at 8 +
    // 2 + 24 = 34.
    uint64_t p = offset + 2 + 12 * i;
    // A table cut off by the prefix keeps the entries read so far, and its next offset becomes 0
    // because that field lies further on still.
    if (!data_->holds(p, 12)) break;
    TiffEntry e;
    e.type = static_cast<uint16_t>(num(p + 2, 2));
    e.count = num(p + 4, 4);
    // Values of up to 4 bytes sit in the entry itself, larger ones at the offset stored there: two
    // SHORTs are inline, three take 6 bytes and are not.
    e.value_pos = tiff_type_size(e.type) * e.count <= 4 ? p + 8 : num(p + 8, 4);
    // When a tag occurs twice, the later entry replaces the earlier one.
    table[static_cast<uint16_t>(num(p, 2))] = e;
  }
  uint64_t next_at = offset + 2 + 12 * n;
  uint64_t next = data_->holds(next_at, 4) ? num(next_at, 4) : 0;
  return {std::move(table), next};
}

Json TiffDirectory::value(const TiffEntry& e, uint64_t index) {
  auto number_at = [&](uint64_t pos, int width) -> std::optional<uint64_t> {
    if (!data_->holds(pos, width)) return std::nullopt;
    return num(pos, width);
  };
  // ASCII is exempt because it is read as one text and ignores the index.
  if (e.type != kTiffAscii && index >= e.count) return nullptr;
  switch (e.type) {
    case kTiffAscii: {
      std::string_view raw = data_->bytes(e.value_pos, e.count);
      return trim_unicode(utf8_with_replacement(raw.substr(0, raw.find('\0'))));
    }
    case kTiffByte:
      if (auto v = number_at(e.value_pos + index, 1)) return *v;
      return nullptr;
    case kTiffShort:
      if (auto v = number_at(e.value_pos + 2 * index, 2)) return *v;
      return nullptr;
    case kTiffSShort:
      // number_at returns unsigned bits, so the cast restores the sign: 0xFFFF becomes -1.
      if (auto v = number_at(e.value_pos + 2 * index, 2)) return static_cast<int16_t>(*v);
      return nullptr;
    case kTiffLong:
    case kTiffIfd:
      if (auto v = number_at(e.value_pos + 4 * index, 4)) return *v;
      return nullptr;
    case kTiffSLong:
      if (auto v = number_at(e.value_pos + 4 * index, 4)) return static_cast<int32_t>(*v);
      return nullptr;
    case kTiffRational:
    case kTiffSRational: {
      auto n = number_at(e.value_pos + 8 * index, 4), d = number_at(e.value_pos + 8 * index + 4, 4);
      if (!n || !d) return nullptr;
      // The two parts are kept as text and never divided, so 1/250 stays exact as "1:250" and a
      // zero denominator does no harm here.
      if (e.type == kTiffRational) return std::to_string(*n) + ":" + std::to_string(*d);
      return std::to_string(static_cast<int32_t>(*n)) + ":" + std::to_string(static_cast<int32_t>(*d));
    }
    default: return nullptr;
  }
}

std::string_view TiffDirectory::bytes(const TiffEntry& e) {
  return data_->bytes(e.value_pos, tiff_type_size(e.type) * e.count);
}

std::optional<uint64_t> TiffDirectory::number(const TiffTable& table, uint16_t tag, uint64_t index) {
  auto it = table.find(tag);
  if (it == table.end()) return std::nullopt;
  Json v = value(it->second, index);
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // SSHORT and SLONG values are stored as signed, so they fail the unsigned test above and are
  // accepted here unless negative. Text, rationals and null give nullopt.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace vesk

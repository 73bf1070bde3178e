/*
 * Lays out ICC profiles and TIFF files as byte strings, including ones whose declared counts or
 * value fields do not match their data. The ICC functions return finished pieces: icc_desc and
 * icc_mluc make tag data that icc_profile places behind its tag table. TiffBuilder instead grows
 * one string, and each add call returns an offset to be linked through another entry, set_next or
 * set_first_ifd.
 */
#include "tests/support/image_builders.h"

namespace vesk::test {

std::string utf16be(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += be16(c);
  return out;
}

// A negative ascii_count declares the true length with its NUL; another value is written as given,
// while the text stays the same.
std::string icc_desc(const std::string& ascii, int32_t ascii_count) {
  uint32_t count = ascii_count < 0 ? uint32_t(ascii.size() + 1) : uint32_t(ascii_count);
  return "desc" + be32(0) + be32(count) + ascii + std::string(1, '\0');
}

std::string icc_mluc(const std::vector<std::u16string>& records) {
  std::string head = "mluc" + be32(0) + be32(uint32_t(records.size())) + be32(12);
  std::string strings;
  // Offsets count from the start of the tag: a 16-byte head and 12 bytes per record, so with two
  // records the first string lies at 40.
  uint32_t offset = uint32_t(16 + 12 * records.size());
  const char* languages[] = {"en", "de", "fr", "it"};
  for (size_t i = 0; i < records.size(); ++i) {
    std::string s = utf16be(records[i]);
    head += std::string(languages[i % 4]) + "US" + be32(uint32_t(s.size())) + be32(offset + uint32_t(strings.size()));
    strings += s;
  }
  return head + strings;
}

std::string icc_profile(const std::vector<IccTag>& tags, uint32_t declared_count) {
  std::string header(128, '\0');
  header.replace(8, 4, bytes({2, 0x10, 0, 0}));
  header.replace(12, 4, "mntr");
  header.replace(16, 4, "RGB ");
  header.replace(20, 4, "XYZ ");
  header.replace(36, 4, "acsp");
  header.replace(68, 12, be32(0xF6D6) + be32(0x10000) + be32(0xD32D));  // D50 illuminant
  uint32_t count = declared_count == UINT32_MAX ? uint32_t(tags.size()) : declared_count;
  std::string table = be32(count);
  std::string data;
  // Uses the real number of tags, so the data offsets stay right even when declared_count says
  // something else.
  uint32_t base = uint32_t(128 + 4 + 12 * tags.size());
  for (const IccTag& tag : tags) {
    while ((base + data.size()) % 4) data += '\0';
    // Comes after the padding to a multiple of 4, so the offset points at the data and the size
    // leaves the padding out.
    table += tag.signature + be32(base + uint32_t(data.size())) + be32(uint32_t(tag.data.size()));
    data += tag.data;
  }
  std::string profile = header + table + data;
  // The size field can be filled only once the whole profile is joined.
  profile.replace(0, 4, be32(uint32_t(profile.size())));
  return profile;
}

TiffBuilder::TiffBuilder(bool little_endian) : le_(little_endian) {
  // The explicit length 4 keeps the NUL inside the magic. The zero added next holds the place of
  // the first IFD's offset until set_first_ifd.
  data_ = le_ ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  data_ += u32(0);
}

TiffBuilder::Entry TiffBuilder::ascii(uint16_t tag, const std::string& text) const {
  return {tag, 2, uint32_t(text.size() + 1), text + std::string(1, '\0')};
}
TiffBuilder::Entry TiffBuilder::shorts(uint16_t tag, std::vector<uint32_t> values) const {
  std::string d;
  for (uint32_t v : values) d += u16(v);
  return {tag, 3, uint32_t(values.size()), d};
}
TiffBuilder::Entry TiffBuilder::longs(uint16_t tag, std::vector<uint32_t> values) const {
  std::string d;
  for (uint32_t v : values) d += u32(v);
  return {tag, 4, uint32_t(values.size()), d};
}
TiffBuilder::Entry TiffBuilder::rational(uint16_t tag, uint32_t num, uint32_t den) const {
  return {tag, 5, 1, u32(num) + u32(den)};
}
TiffBuilder::Entry TiffBuilder::srational(uint16_t tag, int32_t num, int32_t den) const {
  return {tag, 10, 1, u32(uint32_t(num)) + u32(uint32_t(den))};
}
TiffBuilder::Entry TiffBuilder::raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) const {
  return {tag, type, count, u32(field), true};
}

uint32_t TiffBuilder::add_ifd(const std::vector<Entry>& entries, uint32_t next) {
  if (data_.size() % 2) data_ += '\0';
  uint32_t offset = uint32_t(data_.size());
  // Where long values start: after the 2-byte count, 12 bytes per entry and the 4-byte next
  // pointer. An IFD at 8 with two entries puts them at 8 + 2 + 24 + 4 = 38.
  uint32_t extra = uint32_t(offset + 2 + 12 * entries.size() + 4);
  std::string ifd = u16(uint32_t(entries.size()));
  std::string values;
  for (const Entry& e : entries) {
    ifd += u16(e.tag) + u16(e.type) + u32(e.count);
    // Up to 4 bytes sit in the entry itself, padded at the end with zeros; longer data leaves its
    // offset there.
    if (e.raw_value_field || e.data.size() <= 4) {
      std::string field = e.data;
      field.resize(4, '\0');
      ifd += field;
    } else {
      ifd += u32(extra + uint32_t(values.size()));
      values += e.data;
      if (values.size() % 2) values += '\0';
    }
  }
  ifd += u32(next);
  data_ += ifd + values;
  return offset;
}

uint32_t TiffBuilder::add_blob(const std::string& blob) {
  uint32_t offset = uint32_t(data_.size());
  data_ += blob;
  return offset;
}

void TiffBuilder::set_first_ifd(uint32_t offset) { put32(4, offset); }

void TiffBuilder::set_next(uint32_t ifd_offset, uint32_t next) {
  // Reads the entry count back from the file to find the next pointer behind the entries: at 34
  // for two entries in an IFD at 8.
  uint32_t n = le_ ? uint8_t(data_[ifd_offset]) | uint8_t(data_[ifd_offset + 1]) << 8
                   : uint8_t(data_[ifd_offset]) << 8 | uint8_t(data_[ifd_offset + 1]);
  put32(ifd_offset + 2 + 12 * n, next);
}

void TiffBuilder::put32(size_t pos, uint32_t v) { data_.replace(pos, 4, u32(v)); }

}  // namespace vesk::test

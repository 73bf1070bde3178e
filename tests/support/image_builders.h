#pragma once
// Byte builders for the image-reader tests: numbers in both byte orders,
// JPEG segments, PNG chunks, RIFF chunks, ICC profiles and TIFF files with
// IFDs laid out by hand.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::test {

inline std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
inline std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
inline std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
inline std::string le24(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16)}; }
inline std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += char(v);
  return out;
}
inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// FF <marker> <length> <body>; the length counts itself.
inline std::string jpeg_segment(int marker, const std::string& body) {
  return bytes({0xFF, marker}) + be16(uint32_t(body.size() + 2)) + body;
}
inline std::string jfif_body(int units, int x, int y) {
  return std::string("JFIF\0", 5) + bytes({1, 2, units}) + be16(x) + be16(y) + bytes({0, 0});
}
inline std::string icc_chunk_body(int sequence, int count, const std::string& data) {
  return std::string("ICC_PROFILE\0", 12) + bytes({sequence, count}) + data;
}
// Start of frame: precision 8, 16x16, `components` components.
inline std::string sof_body(int components) {
  std::string body = bytes({8}) + be16(16) + be16(16) + bytes({components});
  for (int i = 0; i < components; ++i) body += bytes({i + 1, 0x11, 0});
  return body;
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(uint32_t(data.size())) + type + data + "CRC!";
}
inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
inline std::string ihdr(int interlace) { return png_chunk("IHDR", be32(1) + be32(1) + bytes({8, 6, 0, 0, interlace})); }

// A RIFF chunk with its pad byte when the payload is odd.
inline std::string riff_chunk(const std::string& kind, const std::string& payload) {
  return kind + le32(uint32_t(payload.size())) + payload + (payload.size() % 2 ? std::string(1, '\0') : "");
}
inline std::string webp_file(const std::string& chunks) {
  return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WEBP" + chunks;
}

// An ICC profile: a 128-byte header with "acsp", a tag table, tag data.
struct IccTag {
  std::string signature;
  std::string data;
};
std::string icc_profile(const std::vector<IccTag>& tags, uint32_t declared_count = UINT32_MAX);
std::string icc_desc(const std::string& ascii, int32_t ascii_count = -1);  // v2 "desc" type
std::string icc_mluc(const std::vector<std::u16string>& records);          // v4 "mluc" type
std::string utf16be(const std::u16string& text);

// A TIFF file written entry by entry. IFDs are placed at the end of the
// file as they are added; values longer than 4 bytes follow their IFD.
class TiffBuilder {
 public:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::string data;              // values in the file's byte order
    bool raw_value_field = false;  // data is the 4-byte value field itself
  };
  explicit TiffBuilder(bool little_endian);

  std::string u16(uint32_t v) const { return le_ ? le16(v) : be16(v); }
  std::string u32(uint32_t v) const { return le_ ? le32(v) : be32(v); }
  Entry ascii(uint16_t tag, const std::string& text) const;
  Entry shorts(uint16_t tag, std::vector<uint32_t> values) const;
  Entry longs(uint16_t tag, std::vector<uint32_t> values) const;
  Entry rational(uint16_t tag, uint32_t num, uint32_t den) const;
  Entry srational(uint16_t tag, int32_t num, int32_t den) const;
  // An entry whose 4-byte value field holds `field` whatever type and count say.
  Entry raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) const;

  // Appends an IFD; returns its offset.
  uint32_t add_ifd(const std::vector<Entry>& entries, uint32_t next = 0);
  // Appends bytes (a JPEG preview...); returns their offset.
  uint32_t add_blob(const std::string& blob);
  void set_first_ifd(uint32_t offset);
  void set_next(uint32_t ifd_offset, uint32_t next);
  const std::string& data() const { return data_; }

 private:
  void put32(size_t pos, uint32_t v);
  bool le_;
  std::string data_;
};

}  // namespace vesk::test

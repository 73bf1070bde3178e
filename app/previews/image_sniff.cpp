/*
 * Recognises image types by their leading bytes and reads PNG and JPEG dimensions without
 * decoding. One parser, header_size, works on a ByteReader, so the same walk serves bytes in
 * memory and a file on disk. It reads the first 24 bytes, which settle a PNG; for a JPEG it goes
 * back to just after the start marker and jpeg_walk hops from segment to segment.
 */
#include "app/previews/image_sniff.h"

#include <fstream>

namespace vesk {
namespace {

bool has_at(std::string_view data, std::size_t at, std::string_view what) {
  // The size test comes first because substr throws when `at` lies past the end.
  return data.size() >= at + what.size() && data.substr(at, what.size()) == what;
}

std::uint32_t big_endian(std::string_view bytes) {
  std::uint32_t value = 0;
  // Through unsigned char, or a byte from 0x80 up could be sign-extended over the higher bits;
  // 0x10 0x00 gives 4096.
  for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Reads bytes as asked from a file or from memory; fewer at the end.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::string read(std::size_t count) = 0;
  virtual bool skip(std::size_t count) = 0;
  virtual bool seek(std::size_t offset) = 0;
};

class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(std::string_view data) : data_(data) {}
  std::string read(std::size_t count) override {
    // skip and seek may leave at_ past the end; min() turns that into an empty read instead of a
    // throw.
    std::string out(data_.substr(std::min(at_, data_.size()), count));
    at_ += out.size();
    return out;
  }
  bool skip(std::size_t count) override {
    at_ += count;
    return true;
  }
  bool seek(std::size_t offset) override {
    at_ = offset;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

class FileReader : public ByteReader {
 public:
  explicit FileReader(const std::filesystem::path& file) : in_(file, std::ios::binary) {}
  bool good() const { return static_cast<bool>(in_); }
  std::string read(std::size_t count) override {
    std::string out(count, '\0');
    in_.read(out.data(), static_cast<std::streamsize>(count));
    out.resize(static_cast<std::size_t>(in_.gcount()));
    return out;
  }
  bool skip(std::size_t count) override {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(count), std::ios::cur);
    return static_cast<bool>(in_);
  }
  bool seek(std::size_t offset) override {
    // A read cut short by the end of the file sets the fail bit, and seekg does nothing until it
    // is cleared.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
};

std::optional<PreviewSize> jpeg_walk(ByteReader& in) {
  for (;;) {
    std::string marker = in.read(2);
    if (marker.size() < 2 || static_cast<unsigned char>(marker[0]) != 0xFF) return std::nullopt;
    auto kind = static_cast<unsigned char>(marker[1]);
    // These markers stand alone, with no length field after them.
    if (kind == 0xD8 || kind == 0x01 || (kind >= 0xD0 && kind <= 0xD7)) continue;
    std::string length = in.read(2);
    if (length.size() < 2) return std::nullopt;
    std::uint32_t segment = big_endian(length);
    // C4, C8 and CC lie in the same range but are not frame headers.
    if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC) {
      std::string frame = in.read(5);
      if (frame.size() < 5) return std::nullopt;
      // After one precision byte the height comes first, then the width; the pair is turned round
      // to width, height.
      return PreviewSize{big_endian(frame.substr(3, 2)), big_endian(frame.substr(1, 2))};
    }
    // The length counts its own two bytes: 16 means 14 more to skip, and less than 2 is broken
    // data.
    if (segment < 2 || !in.skip(segment - 2)) return std::nullopt;
  }
}

std::optional<PreviewSize> header_size(ByteReader& in) {
  std::string head = in.read(24);
  if (has_at(head, 0, kPngSignature) && has_at(head, 12, "IHDR")) {
    if (head.size() < 24) return std::nullopt;
    // Width and height follow the 8-byte signature, 4-byte chunk length and 4-byte name, hence 16
    // and 20.
    return PreviewSize{big_endian(head.substr(16, 4)), big_endian(head.substr(20, 4))};
  }
  if (!has_at(head, 0, "\xFF\xD8")) return std::nullopt;
  if (!in.seek(2)) return std::nullopt;
  return jpeg_walk(in);
}

}  // namespace

std::optional<std::string> image_sniff_mime(std::string_view data) {
  if (has_at(data, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has_at(data, 0, kPngSignature)) return "image/png";
  if (has_at(data, 0, "GIF87a") || has_at(data, 0, "GIF89a")) return "image/gif";
  if (has_at(data, 0, "RIFF") && has_at(data, 8, "WEBP")) return "image/webp";
  // The first four bytes are the box size, which varies.
  if (has_at(data, 4, "ftypavif") || has_at(data, 4, "ftypavis")) return "image/avif";
  if (has_at(data, 0, "BM")) return "image/bmp";
  return std::nullopt;
}

std::optional<PreviewSize> preview_header_size(std::string_view data) {
  MemoryReader in(data);
  return header_size(in);
}

std::optional<PreviewSize> preview_header_size(const std::filesystem::path& file) {
  FileReader in(file);
  if (!in.good()) return std::nullopt;
  return header_size(in);
}

}  // namespace vesk

#include "tests/support/declared_pictures.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::test {

namespace {

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// One row of zeros deflated after a full flush: a flushed block does not
// depend on what came before, so the same bytes stand for every row.
std::string deflated_rows(std::size_t row_bytes, int rows) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::vector<Bytef> row(row_bytes, 0);
  auto flush_row = [&] {
    std::string out;
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    std::vector<Bytef> buf(row_bytes + 1024);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, Z_FULL_FLUSH);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
    return out;
  };
  std::string first = flush_row();
  std::string repeated = flush_row();
  deflateEnd(&z);
  std::string stream = first;
  stream.reserve(first.size() + repeated.size() * static_cast<std::size_t>(rows));
  for (int i = 1; i < rows; ++i) stream += repeated;
  // An empty final block, then the Adler-32 of the zeros: A stays 1, B counts them.
  uint64_t total = static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(rows);
  stream += std::string("\x03\x00", 2) + be32(static_cast<uint32_t>(((total % 65521) << 16) | 1));
  return stream;
}

}  // namespace

void write_flat_png_rgba64(const std::filesystem::path& path, int width, int height) {
  std::string ihdr =
      be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) + std::string("\x10\x06\x00\x00\x00", 5);
  std::string idat = deflated_rows(1 + static_cast<std::size_t>(width) * 8, height);
  write_file(path, std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
                       png_chunk("IEND", ""));
}

void write_flat_jpeg(const std::filesystem::path& path, int width, int height) {
  auto segment = [](int marker, const std::string& body) {
    uint32_t n = static_cast<uint32_t>(body.size() + 2);
    return std::string{char(0xFF), char(marker), char(n >> 8), char(n)} + body;
  };
  auto be16 = [](int v) { return std::string{char(v >> 8), char(v)}; };
  std::string out("\xFF\xD8", 2);
  out += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  out += segment(0xC0, std::string(1, '\x08') + be16(height) + be16(width) +
                           std::string("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10));
  // One code of one bit for each table: DC difference 0, and end of block.
  std::string table = std::string(1, '\1') + std::string(15, '\0') + std::string(1, '\0');
  out += segment(0xC4, std::string(1, '\x00') + table) + segment(0xC4, std::string(1, '\x10') + table);
  out += segment(0xDA, std::string("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10));
  // Each macroblock (four luma blocks and two chroma blocks) is 12 zero bits.
  uint64_t mcus = static_cast<uint64_t>((width + 15) / 16) * static_cast<uint64_t>((height + 15) / 16);
  out += std::string((mcus * 12 + 7) / 8, '\0') + std::string("\xFF\xD9", 2);
  write_file(path, out);
}

namespace {

// A VP8L bitstream of one opaque white colour: every pixel takes no bits.
std::string flat_vp8l_chunk(int width, int height) {
  std::vector<int> bits;
  auto put = [&](uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bits.push_back(static_cast<int>((value >> i) & 1));
  };
  put(0x2F, 8);
  put(static_cast<uint32_t>(width - 1), 14);
  put(static_cast<uint32_t>(height - 1), 14);
  put(1, 1);  // alpha used
  put(0, 3);  // version
  put(0, 1);  // no transform
  put(0, 1);  // no colour cache
  put(0, 1);  // no meta prefix codes
  // Green, red, blue, alpha and distance codes of one symbol each (white,
  // opaque): every pixel then takes no bits at all.
  for (int code = 0; code < 5; ++code) {
    put(1, 1);  // simple code
    put(0, 1);  // one symbol
    bool wide = code != 4;
    put(wide ? 1 : 0, 1);
    put(wide ? 255 : 0, wide ? 8 : 1);
  }
  while (bits.size() % 8) bits.push_back(0);
  std::string data;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (int j = 0; j < 8; ++j) byte |= bits[i + j] << j;
    data += static_cast<char>(byte);
  }
  return "VP8L" + le32(static_cast<uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

std::string le24(uint32_t v) { return le32(v).substr(0, 3); }

void write_webp(const std::filesystem::path& path, const std::string& chunks) {
  write_file(path, "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WEBP" + chunks);
}

}  // namespace

void write_flat_lossless_webp(const std::filesystem::path& path, int width, int height) {
  write_webp(path, flat_vp8l_chunk(width, height));
}

void write_flat_animated_webp(const std::filesystem::path& path, int width, int height, int frames) {
  auto w = static_cast<uint32_t>(width - 1), h = static_cast<uint32_t>(height - 1);
  std::string chunks = "VP8X" + le32(10) + std::string(1, '\x12') + std::string(3, '\0') + le24(w) + le24(h);
  chunks += "ANIM" + le32(6) + std::string(4, '\0') + std::string(2, '\0');  // loops forever
  std::string frame = flat_vp8l_chunk(width, height);
  for (int i = 0; i < frames; ++i) {
    std::string body = std::string(6, '\0') + le24(w) + le24(h) + le24(100) + std::string(1, '\0') + frame;
    chunks += "ANMF" + le32(static_cast<uint32_t>(body.size())) + body;
  }
  write_webp(path, chunks);
}

}  // namespace vesk::test

/*
 * Builds a DSF file, a grey PNG and an altered WavPack file, each put together as one string in
 * memory before it is written. DSF fields are little-endian and PNG fields big-endian, hence the
 * two number helpers. The writers share no state, and a failed write ends in an exception.
 */
#include "tests/support/crafted_media.h"

#include <zlib.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

std::string le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

}  // namespace

void write_dsf(const fs::path& path, double seconds) {
  constexpr uint32_t kRate = 2822400, kChannels = 2, kBlock = 4096;
  auto samples = static_cast<uint64_t>(std::llround(kRate * seconds));
  // Rounds up to whole blocks: 1 second is 352,800 bytes a channel, so 87 blocks of 4096. The
  // sample count in the header stays exact.
  uint64_t blocks = (samples / 8 + kBlock - 1) / kBlock;
  // An idle pattern (alternating bits: silence in DSD), block after block per channel.
  std::string data(blocks * kBlock * kChannels, static_cast<char>(0x69));
  std::string fmt = "fmt " + le(52, 8) + le(1, 4) + le(0, 4) + le(2, 4) + le(kChannels, 4) + le(kRate, 4) + le(1, 4) +
                    le(samples, 8) + le(kBlock, 4) + le(0, 4);
  std::string chunk = "data" + le(12 + data.size(), 8) + data;
  // 28 is the size of the leading chunk itself, so this is the length of the whole file; the zero
  // after it means no metadata.
  uint64_t total = 28 + fmt.size() + chunk.size();
  write_all(path, "DSD " + le(28, 8) + le(total, 8) + le(0, 8) + fmt + chunk);
}

void write_grey_png(const fs::path& path, int width, int height, int depth) {
  std::size_t row_bytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 7) / 8;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    unsigned char level = static_cast<unsigned char>((y * 97) & 0xFF);
    raw += std::string(row_bytes, static_cast<char>(level));
  }
  // size goes in as the room in packed and comes back as the bytes used, hence the resize.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  std::string ihdr = be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
                     std::string{static_cast<char>(depth), 0, 0, 0, 0};
  write_all(path, std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
                      png_chunk("IEND", ""));
}

void write_wavpack_with_mono_mask(const fs::path& source, const fs::path& out) {
  std::string d = read_all(source);
  if (d.compare(0, 4, "wvpk") != 0) throw std::runtime_error(source.string() + " is no WavPack file");
  auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };
  std::size_t end = 8 + (u8(4) | (u8(5) << 8) | (u8(6) << 16) | (static_cast<std::size_t>(u8(7)) << 24));
  // Metadata starts after the 32-byte block header; only the first block is searched.
  for (std::size_t pos = 32; pos + 2 <= end && pos + 2 <= d.size();) {
    int id = u8(pos);
    bool large = (id & 0x80) != 0;
    std::size_t words = large ? (u8(pos + 1) | (u8(pos + 2) << 8) | (u8(pos + 3) << 16)) : u8(pos + 1);
    // Sizes are stored in 16-bit words, and bit 0x40 marks a last byte of padding: 2 words with it
    // set are 3 bytes of data. The step to the next entry still covers the padding.
    std::size_t header = large ? 4 : 2, size = words * 2 - ((id & 0x40) ? 1 : 0);
    if ((id & 0x3F) == 0x0D && size >= 2) {  // channel info: the count, then the mask
      // 0x04 is the front centre bit. The count byte before it stays as it was, and higher mask
      // bytes are cleared so no other speaker remains.
      d[pos + header + 1] = 0x04;
      for (std::size_t i = 2; i < size; ++i) d[pos + header + i] = 0;
      write_all(out, d);
      return;
    }
    pos += header + words * 2;
  }
  throw std::runtime_error(source.string() + " has no channel information");
}

}  // namespace vesk::test

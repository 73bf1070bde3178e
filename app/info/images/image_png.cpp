/*
 * Walks a PNG chunk by chunk after its signature until IDAT, IEND or the end of the data, jumping
 * over bodies by their lengths. Two walks share the header reader: one stops at the first tRNS,
 * the other fills a record. An iCCP body goes on to read_iccp(), which inflates the profile
 * through zlib under an output cap. Chunks that are absent or too short leave their fields at the
 * defaults.
 */
#include "app/info/images/image_png.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "app/core/unicode_text.h"

namespace vesk {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

struct ChunkHeader {
  uint64_t length = 0;
  std::string type;
};

// Reads the chunk header at pos; nullopt at the end of the file.
std::optional<ChunkHeader> chunk_header(ImagePrefix& data, uint64_t pos) {
  std::string_view header = data.bytes(pos, 8);
  if (header.size() < 8) return std::nullopt;
  // The type is copied because the view does not outlive the next read from data.
  return ChunkHeader{be_value(header.substr(0, 4)), std::string(header.substr(4, 4))};
}

bool ends_walk(const std::string& type) { return type == "IDAT" || type == "IEND"; }

void read_iccp(std::string_view chunk, PngInfo& info) {
  // The layout is name, NUL, method byte, zlib stream. Without a NUL the whole chunk counts as the
  // name and the empty rest fails to inflate, so the name can be set while the profile is not.
  size_t nul = chunk.find('\0');
  std::string_view name = chunk.substr(0, nul);
  std::string_view rest = nul == std::string_view::npos ? std::string_view() : chunk.substr(nul + 1);
  info.icc_name = name.empty() ? std::nullopt : std::optional<std::string>(latin1_to_utf8(name));
  // The compression method byte is skipped whatever its value.
  std::optional<ByteString> profile = inflate_zlib(rest.empty() ? rest : rest.substr(1), kPngIccMaxBytes);
  if (profile) info.icc = std::move(profile);
}

}  // namespace

std::optional<ByteString> inflate_zlib(std::string_view compressed, size_t max_output) {
  // Zeroed fields make zlib use its default allocator.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  // avail_in can be narrower than size_t, so a larger size is clamped rather than wrapped.
  stream.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT_MAX));
  ByteString out;
  char buffer[64 * 1024];
  int status;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR: no progress possible, the input ended inside the stream.
    if (status != Z_OK && status != Z_STREAM_END) break;
    size_t produced = sizeof buffer - stream.avail_out;
    // Tested before appending, so the output never grows past the cap. Breaking out instead of
    // returning lets inflateEnd() free the zlib state.
    if (out.size() + produced > max_output) {
      status = Z_MEM_ERROR;
      break;
    }
    out.append(buffer, produced);
  } while (status != Z_STREAM_END);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

bool png_has_trns_of(ImagePrefix& data) {
  if (data.bytes(0, 8) != kSignature) return false;
  for (uint64_t pos = 8;;) {
    std::optional<ChunkHeader> chunk = chunk_header(data, pos);
    if (!chunk) return false;
    if (chunk->type == "tRNS") return true;
    if (ends_walk(chunk->type)) return false;
    // Header, data and CRC: an IHDR at 8 with 13 data bytes puts the next chunk at 33.
    pos += 8 + chunk->length + 4;
  }
}

std::optional<PngInfo> png_info_of(ImagePrefix& data) {
  if (data.bytes(0, 8) != kSignature) return std::nullopt;
  PngInfo info;
  for (uint64_t pos = 8;;) {
    std::optional<ChunkHeader> chunk = chunk_header(data, pos);
    if (!chunk || ends_walk(chunk->type)) return info;
    uint64_t body = pos + 8;
    // Advanced before the type is examined, so each branch below moves on to the next chunk.
    pos = body + chunk->length + 4;
    // Only the chunks used here are read; the others are passed over.
    if (chunk->type == "IHDR") {
      std::string_view ihdr = data.bytes(body, std::min<uint64_t>(chunk->length, 13));
      if (ihdr.size() >= 13) info.interlaced = ihdr[12] == 1;
    } else if (chunk->type == "pHYs") {
      std::string_view phys = data.bytes(body, std::min<uint64_t>(chunk->length, 9));
      // Unit 1 is the metre; with unit 0 the numbers give only a pixel aspect ratio.
      if (phys.size() >= 9 && phys[8] == 1) {
        uint64_t x = be_value(phys.substr(0, 4)), y = be_value(phys.substr(4, 4));
        if (x != 0 && y != 0) info.dpi = dpi_from_pixels_per_metre(x, y);
      }
    } else if (chunk->type == "iCCP") {
      read_iccp(data.bytes(body, std::min<uint64_t>(chunk->length, 2 * kPngIccMaxBytes)), info);
    } else if (chunk->type == "sRGB") {
      info.srgb = true;
    }
  }
}

bool media_info_png_has_trns(const std::filesystem::path& path) {
  return read_image_prefix(path, ImagePrefix::kWholeFile, false, png_has_trns_of);
}

std::optional<PngInfo> media_info_png_info(const std::filesystem::path& path) {
  return read_image_prefix(path, ImagePrefix::kWholeFile, std::optional<PngInfo>(), png_info_of);
}

}  // namespace vesk

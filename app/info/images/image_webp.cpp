/*
 * Walks the chunks of a WebP file's RIFF container and gathers size, alpha, lossless kind,
 * animation data and ICC profile into one record. The signature is checked first; one walker then
 * visits the top-level chunks in file order and enters each animation frame for the bitstream
 * inside it. A canvas size and alpha flag already taken from the extended header have priority
 * over what a later bitstream says.
 */
#include "app/info/images/image_webp.h"

#include <algorithm>

namespace vesk {
namespace {

// A chunk inside the prefix: its kind, the size its header declares and
// where its payload starts; `length` is the part of the payload present.
struct Chunk {
  std::string kind;
  uint64_t declared = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  // Payloads are padded to an even length: start 20 with 5 declared bytes gives 26. The declared
  // size counts here, not the part present, so a cut-off chunk leads past the end and stops the
  // walk.
  uint64_t next() const { return start + declared + (declared & 1); }
};

// The chunk whose header is at pos within [pos, end); nullopt when fewer
// than 8 bytes remain for the header.
std::optional<Chunk> chunk_at(ImagePrefix& data, uint64_t pos, uint64_t end) {
  if (pos + 8 > end) return std::nullopt;
  Chunk c;
  c.kind = std::string(data.bytes(pos, 4));
  c.declared = data.le(pos + 4, 4);
  c.start = pos + 8;
  c.length = std::min(c.declared, end - c.start);
  return c;
}

class WebpWalk {
 public:
  explicit WebpWalk(ImagePrefix& data) : data_(data) {}

  WebpInfo run() {
    uint64_t pos = 12;
    while (std::optional<Chunk> chunk = chunk_at(data_, pos, data_.size())) {
      top_level(*chunk);
      pos = chunk->next();
    }
    // `lossless` is an optional, so this asks whether a bitstream was met at all, lossy or not.
    if (info_.frames == 0 && info_.lossless) info_.frames = 1;
    return std::move(info_);
  }

 private:
  void top_level(const Chunk& c) {
    if (c.kind == "VP8X" && c.length >= 10) {
      has_vp8x_ = true;
      uint8_t flags = data_.at(c.start);
      info_.alpha = (flags & 0x10) != 0;
      info_.animated = (flags & 0x02) != 0;
      info_.width = static_cast<long long>(data_.le(c.start + 4, 3)) + 1;
      info_.height = static_cast<long long>(data_.le(c.start + 7, 3)) + 1;
    } else if (c.kind == "ICCP") {
      info_.icc = ByteString(data_.bytes(c.start, c.length));
    } else if (c.kind == "ANIM" && c.length >= 6) {
      info_.loop = static_cast<int>(data_.le(c.start + 4, 2));
    } else if (c.kind == "ANMF" && c.length >= 16) {
      ++info_.frames;
      info_.durations.push_back(static_cast<int>(data_.le(c.start + 12, 3)));
      uint64_t end = c.start + c.length;
      uint64_t pos = c.start + 16;
      // Bounded by the frame's own payload, so a nested chunk cannot run on into the next frame.
      while (std::optional<Chunk> sub = chunk_at(data_, pos, end)) {
        if (sub->kind == "VP8 " || sub->kind == "VP8L") bitstream(*sub);
        pos = sub->next();
      }
    } else if (c.kind == "VP8 " || c.kind == "VP8L") {
      bitstream(c);
    }
  }

  void bitstream(const Chunk& c) {
    bool vp8l = c.kind == "VP8L";
    if (!info_.lossless) info_.lossless = vp8l;
    if (vp8l && c.length >= 5 && data_.at(c.start) == 0x2F) {
      uint64_t bits = data_.le(c.start + 1, 4);
      // Both 14-bit fields hold the size less one: 799 means 800 pixels.
      if (!info_.width) {
        info_.width = static_cast<long long>(bits & 0x3FFF) + 1;
        info_.height = static_cast<long long>((bits >> 14) & 0x3FFF) + 1;
      }
      if (!has_vp8x_) info_.alpha = ((bits >> 28) & 1) != 0;
    } else if (!vp8l && c.length >= 10 && !info_.width) {
      info_.width = static_cast<long long>(data_.le(c.start + 6, 2) & 0x3FFF);
      info_.height = static_cast<long long>(data_.le(c.start + 8, 2) & 0x3FFF);
    }
  }

  ImagePrefix& data_;
  WebpInfo info_;
  bool has_vp8x_ = false;
};

}  // namespace

std::optional<WebpInfo> webp_info_of(ImagePrefix& data) {
  if (data.size() < 20 || data.bytes(0, 4) != "RIFF" || data.bytes(8, 4) != "WEBP") return std::nullopt;
  return WebpWalk(data).run();
}

std::optional<WebpInfo> media_info_webp_info(const std::filesystem::path& path) {
  return read_image_prefix(path, kWebpPrefixBytes, std::optional<WebpInfo>(), webp_info_of);
}

}  // namespace vesk

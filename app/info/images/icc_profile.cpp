/*
 * Extracts the description name from a raw ICC profile. media_info_icc_name checks the signature
 * and scans the tag table for the first "desc" entry, and description_text decodes what it points
 * to, in either of two text forms, into UTF-8. Offsets and lengths come from the profile itself,
 * so byte ranges are cut to the data by slice.
 */
#include "app/info/images/icc_profile.h"

#include <algorithm>
#include <cstdint>

#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/info/images/image_bytes.h"

namespace vesk {
namespace {

constexpr size_t kMaxTagEntries = 100;

// Bytes [pos, pos + n) of data, cut at its end (64-bit positions never wrap).
std::string_view slice(std::string_view data, uint64_t pos, uint64_t n) {
  // Without this test the subtraction below would wrap and substr would throw for a position past
  // the end.
  if (pos >= data.size()) return {};
  return data.substr(pos, std::min<uint64_t>(n, data.size() - pos));
}

uint64_t be32_at(std::string_view data, uint64_t pos) { return be_value(slice(data, pos, 4)); }

std::optional<std::string> description_text(std::string_view data, uint64_t t) {
  std::string_view type = slice(data, t, 4);
  std::string text;
  if (type == "desc") {
    // The length stands at offset 8 and the text starts at 12; it is cut at its first NUL, or kept
    // whole if there is none.
    std::string_view ascii = slice(data, t + 12, be32_at(data, t + 8));
    text = latin1_to_utf8(ascii.substr(0, ascii.find('\0')));
  } else if (type == "mluc") {
    // Only the first language record is read. Its offset counts from the start of the tag, hence t
    // + offset.
    uint64_t length = be32_at(data, t + 20), offset = be32_at(data, t + 24);
    text = utf16be_to_utf8(slice(data, t + offset, length));
    // Profiles pad the name with NUL characters, which are not blanks.
    text = text.substr(0, text.find_last_not_of('\0') + 1);
  } else {
    return std::nullopt;
  }
  text = trim_unicode(text);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string utf16be_to_utf8(std::string_view bytes) {
  static constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  // Reads bytes i and i + 1, so the caller must have checked that both exist.
  auto unit = [&](size_t i) {
    return static_cast<char32_t>((static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1]));
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          i += 2;
          continue;
        }
      }
      // Only the lone high surrogate is replaced; the unit after it has not been consumed and is
      // decoded on the next round.
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);  // a last odd byte
  return out;
}

std::optional<std::string> media_info_icc_name(std::string_view data) {
  // 132 bytes are the 128-byte header and the tag count after it. The size test must come first,
  // since substr throws past the end.
  if (data.size() < 132 || data.substr(36, 4) != "acsp") return std::nullopt;
  uint64_t count = std::min<uint64_t>(be32_at(data, 128), kMaxTagEntries);
  for (uint64_t i = 0; i < count; ++i) {
    // Each table entry takes 12 bytes, a signature, an offset and a size, so the second one starts
    // at 144.
    uint64_t entry = 132 + 12 * i;
    if (slice(data, entry, 4) != "desc") continue;
    // The first description entry decides, whatever it gives.
    return description_text(data, be32_at(data, entry + 4));
  }
  return std::nullopt;
}

}  // namespace vesk

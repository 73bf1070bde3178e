/*
 * Converts between bytes and padded Base64 text by packing one group at a time into a 32-bit
 * integer: three bytes on one side, four 6-bit values on the other. Both decoders look characters
 * up through base64_value, the inverse of kAlphabet. The strict one only checks the text's shape
 * and then calls the lenient one, so a change to the lenient loop affects both.
 */
#include "app/core/base64.h"

#include <cstdint>

namespace vesk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" packs to 0x4D616E, whose 6-bit parts 19, 22, 5 and 46 give "TWFu".
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> decode_base64_lenient(std::string_view text) {
  // A text key is ASCII; anything else is refused rather than skipped.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  // Complete padding ends the data; the bytes of its partial group are kept.
  std::string out;
  int quad = 0, pads = 0;
  std::uint32_t acc = 0;
  for (char c : text) {
    if (c == '=') {
      // For "TQ==" quad is 2, so the second '=' brings the sum to 4 and ends the data; after three
      // characters one '=' is enough.
      if (quad >= 2 && quad + ++pads >= 4) {
        if (quad == 2) out += static_cast<char>((acc >> 4) & 0xFF);
        if (quad == 3) {
          out += static_cast<char>((acc >> 10) & 0xFF);
          out += static_cast<char>((acc >> 2) & 0xFF);
        }
        return out;
      }
      continue;
    }
    int v = base64_value(c);
    if (v < 0) continue;
    // A character after unfinished padding continues the group, so the count starts over.
    pads = 0;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++quad == 4) {
      out += static_cast<char>((acc >> 16) & 0xFF);
      out += static_cast<char>((acc >> 8) & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      quad = 0;
      acc = 0;
    }
  }
  if (quad != 0) return std::nullopt;
  return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Counts up to three so that "A===" is seen as too much padding and refused.
  size_t pad = 0;
  while (pad < text.size() && pad < 3 && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return std::nullopt;
  for (size_t i = 0; i + pad < text.size(); ++i)
    if (base64_value(text[i]) < 0) return std::nullopt;
  return decode_base64_lenient(text);
}

}  // namespace vesk

/*
 * Converts text between UTF-8 and UTF-16 one character at a time, by way of its code point.
 * from_utf16 joins surrogate pairs and hands the result to append_utf8; to_utf16 takes code points
 * from decode_utf8 and splits the large ones into pairs. Malformed sequences found on the way
 * become U+FFFD, so the conversion goes on instead of failing. The wide forms on Windows only copy
 * units and leave the decoding to these two.
 */
#include "platform/windows/utf16.h"

#include <cstdint>

namespace vesk::windows {
namespace {

// The first byte carries the length and the top bits, the others six bits apiece: U+20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The length of the UTF-8 sequence that starts with `byte`; 0 when it starts none.
std::size_t sequence_length(unsigned char byte) {
  if (byte < 0x80) return 1;
  if ((byte >> 5) == 0x6) return 2;
  if ((byte >> 4) == 0xE) return 3;
  if ((byte >> 3) == 0x1E) return 4;
  return 0;
}

// The character at `i`, moving `i` past it; a broken sequence gives U+FFFD
// and moves past its valid part only.
char32_t decode_utf8(std::string_view text, std::size_t& i) {
  auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = sequence_length(byte);
  // A sequence cut off by the end of the text moves on by one byte only, so E2 82 at the end gives
  // two replacements.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return kReplacement;
  }
  // The mask drops the length bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      // The byte that broke the sequence is left for the next call: in E2 41 the letter A
      // survives.
      i += k;
      return kReplacement;
    }
    c = c << 6 | (next & 0x3F);
  }
  i += length;
  return c;
}

}  // namespace

std::string from_utf16(const char16_t* text, std::size_t capacity) {
  std::string out;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
    char32_t unit = text[i];
    // The bound is checked before the next unit is read. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < capacity && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = decode_utf8(text, i);
    if (c >= 0x10000) {
      // The reverse split: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view text) {
  std::u16string utf16 = to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

std::string from_wide(const wchar_t* text, std::size_t capacity) {
  std::u16string utf16;
  for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) utf16 += static_cast<char16_t>(text[i]);
  return from_utf16(utf16.c_str(), utf16.size());
}
#endif

}  // namespace vesk::windows

#include "app/core/invisible_characters.h"

#include <array>
#include <cstdio>

#include "app/core/regex.h"

namespace vesk {
namespace {

constexpr std::array<CodePointRange, 15> kInvisibleFormat = {{
    {0x00AD, 0x00AD},    // soft hyphen
    {0x061C, 0x061C},    // Arabic letter mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200B},    // zero-width space
    {0x200E, 0x200F},    // left-to-right and right-to-left marks
    {0x202A, 0x202E},    // embeddings, overrides and their end
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x2069},    // isolates and their end
    {0x206A, 0x206F},    // deprecated format characters
    {0xFEFF, 0xFEFF},    // byte order mark, zero-width no-break space
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
}};

std::string character_class() {
  std::string out = "[";
  char buf[32];
  for (const CodePointRange& r : kInvisibleFormat) {
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(r.first));
    out += buf;
    if (r.last != r.first) {
      std::snprintf(buf, sizeof buf, "-\\x{%X}", static_cast<unsigned>(r.last));
      out += buf;
    }
  }
  return out + "]+";
}

}  // namespace

std::span<const CodePointRange> invisible_format_characters() { return kInvisibleFormat; }

std::string without_invisible_format_characters(std::string_view text) {
  static const Regex invisible(character_class());
  return invisible.replace(text, "");
}

}  // namespace vesk

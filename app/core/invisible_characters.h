#pragma once
// Characters that are invisible and only steer how text is shown: the
// bidirectional controls (U+202E shows the rest of a file name reversed,
// "clip_\u202Egpj.exe" reads "clip_exe.jpg"), zero-width spaces, the byte
// order mark, invisible operators and separators, tags. Names the
// application chooses for files leave them out. The joiners U+200C and
// U+200D stay: they shape the letters of several scripts and join emoji.
#include <span>
#include <string>
#include <string_view>

namespace vesk {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

std::span<const CodePointRange> invisible_format_characters();

// `text` without them.
std::string without_invisible_format_characters(std::string_view text);

}  // namespace vesk

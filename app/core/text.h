#pragma once
// Small text helpers shared by every group.
#include <string>
#include <string_view>

namespace vesk {

// Decodes one UTF-8 sequence at s[i]. Returns its length in bytes, or 0 when
// the bytes there are not well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included).
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp);
bool is_valid_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

std::string to_lower_ascii(std::string_view s);
std::string trim(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

// Counts Unicode code points; a stray byte counts as one.
size_t utf8_length(std::string_view s);
// The first `count` code points of s.
std::string utf8_prefix(std::string_view s, size_t count);
// The last `count` code points of s.
std::string utf8_suffix(std::string_view s, size_t count);

}  // namespace vesk

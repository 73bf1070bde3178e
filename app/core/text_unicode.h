#pragma once
// Unicode-aware text helpers with the semantics of the usual scripting
// runtimes: white space is the full Unicode set (NUL excluded), case
// mapping covers every script, not just ASCII.
#include <string>
#include <string_view>

namespace vesk {

// U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t cp);
// Removes Unicode white space at both ends. Bytes that are not UTF-8 are kept.
std::string trim_unicode(std::string_view s);
// Replaces every run of Unicode white space with one space.
std::string collapse_unicode_space(std::string_view s);

// Simple (one-to-one) case mapping of every code point; bytes that are not
// UTF-8 pass through unchanged.
std::string to_lower_unicode(std::string_view s);
std::string to_upper_unicode(std::string_view s);
bool is_upper_unicode(char32_t cp);
bool is_lower_unicode(char32_t cp);

// The first code point of s as UTF-8 (one byte when s does not start with UTF-8).
std::string first_code_point(std::string_view s);

// Decodes UTF-8, replacing every ill-formed sequence (each maximal
// subpart) with U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);
// Latin-1: each byte is the code point of the same value.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace vesk

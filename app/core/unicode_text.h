#pragma once
// Unicode white space and line breaks over UTF-8 text, as tools and users
// write them: the no-break space, the ideographic space and the Unicode line
// and paragraph separators count, not only ASCII blanks and LF.
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Tab, LF, VT, FF, CR, U+001C..U+001F, blank, U+0085, and every Unicode
// space separator (U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool is_unicode_space(char32_t cp);

// `s` without Unicode white space at either end. Invalid bytes are kept.
std::string trim_unicode(std::string_view s);
std::string trim_unicode_start(std::string_view s);
std::string trim_unicode_end(std::string_view s);

// The lines of `s`, split at LF, CR, CR LF, VT, FF, U+001C..U+001E, U+0085,
// U+2028 and U+2029, without their line ends; a final line end gives no
// empty last line, and an empty text gives no line.
std::vector<std::string> split_lines_unicode(std::string_view s);

// `bytes` read as UTF-8, each ill-formed part (a stray byte, or the longest
// start of a sequence that then breaks off) replaced by one U+FFFD, as
// Python, browsers and ICU decode.
std::string utf8_with_replacement(std::string_view bytes);
// Latin-1: each byte is the code point of the same value.
std::string latin1_to_utf8(std::string_view bytes);

// Every run of Unicode white space replaced by one blank.
std::string collapse_unicode_space(std::string_view s);

// Simple (one-to-one) case mapping of every script; bytes that are not
// UTF-8 pass through unchanged.
std::string to_lower_unicode(std::string_view s);
std::string to_upper_unicode(std::string_view s);
// Unicode's full lower-case mapping, the same in every locale: U+0130 becomes
// "i" followed by U+0307, a capital sigma that ends a word the final sigma;
// bytes that are not UTF-8 pass through unchanged.
std::string to_lower_full_unicode(std::string_view s);
bool is_upper_unicode(char32_t cp);
bool is_lower_unicode(char32_t cp);

// The first code point of s as UTF-8 (its first byte when that is no UTF-8).
std::string first_code_point(std::string_view s);

}  // namespace vesk

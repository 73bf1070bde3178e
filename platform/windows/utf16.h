#pragma once
// UTF-8 and UTF-16 text at the system boundary. Records shared with the
// system hold char16_t so their layout is the same on Linux (for the tests).
#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::windows {

// The text of a fixed UTF-16 field up to its first NUL (or its end) as UTF-8;
// an unpaired surrogate becomes U+FFFD.
std::string from_utf16(const char16_t* text, std::size_t capacity);
std::u16string to_utf16(std::string_view text);

#if defined(_WIN32)
// The system's wide strings are UTF-16 on Windows.
std::wstring to_wide(std::string_view text);
std::string from_wide(const wchar_t* text, std::size_t capacity);
#endif

}  // namespace vesk::windows

#pragma once
// Links from outside (the page, the browser extension) that go to a tool as
// an argument: only plain web links are accepted.
#include <cstddef>
#include <string_view>

namespace vesk {

inline constexpr std::size_t kMaxWebLinkChars = 2048;

// An http or https link (scheme in any letter case) with a host, at most
// 2048 characters, and no white space, quote or control character anywhere.
bool is_plain_web_link(std::string_view url);

}  // namespace vesk

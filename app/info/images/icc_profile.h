#pragma once
// The readable name of an ICC colour profile held in memory: the text of
// its description tag, ASCII in version 2 profiles ("desc"), UTF-16 in
// version 4 profiles ("mluc", first record).
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// nullopt when the data is not a profile, has no usable description, or
// the description is blank. At most 100 tag-table entries are scanned.
std::optional<std::string> media_info_icc_name(std::string_view data);

// UTF-16 big-endian to UTF-8; unpaired surrogates and a last odd byte
// become U+FFFD.
std::string utf16be_to_utf8(std::string_view bytes);

}  // namespace vesk

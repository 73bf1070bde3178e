#pragma once
// Paths the page sends, put in one plain form without changing what they name.
#include <filesystem>
#include <string>

namespace vesk {

// `text` with repeated separators, "." components and a trailing separator
// dropped; ".." is kept (when "x" is a link to a folder, "x/.." is that
// folder's parent, not the folder holding "x"), links are not followed and
// the path is not made absolute. "" and "." give ".".
std::filesystem::path path_as_given(const std::string& text);

}  // namespace vesk

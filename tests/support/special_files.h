#pragma once
// What may stand at a writer's destination and must never be replaced: a
// FIFO, a socket, and a link to a character device (/dev/null), all made
// without privileges.
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

// Makes the three in `dir` ("fifo<ext>", "socket<ext>", "null<ext>") and
// returns their paths.
std::vector<std::filesystem::path> make_special_destinations(const std::filesystem::path& dir, const std::string& ext);
// What stands at `path` now, links followed: "fifo", "socket", "character
// device", "regular", "folder", "missing" or "other".
std::string file_kind(const std::filesystem::path& path);

}  // namespace vesk::test

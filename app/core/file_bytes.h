#pragma once
// Reading a whole file in one call.
#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// The file's bytes, or nothing when it cannot be opened or read (missing,
// refused, a folder, any other error). Never throws for a file-system error.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace vesk

#pragma once
// Reading a whole file in one call, and writing all of a buffer to a file
// descriptor.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The file's bytes, or nothing when it cannot be opened or read (missing,
// refused, a folder, any other error). Never throws for a file-system error.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, going on after short writes and EINTR;
// false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace vesk

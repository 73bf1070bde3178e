#pragma once
// Size and modification time of a file in one status read (links followed).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vesk {

struct FileStatus {
  std::int64_t size = 0;
  double modified_at = 0;  // seconds since the Unix epoch, fraction kept
};

// nullopt when the status cannot be read (gone, access denied, broken link).
std::optional<FileStatus> file_status(const std::filesystem::path& path);

}  // namespace vesk

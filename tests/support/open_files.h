#pragma once
// The files this process holds open, from its descriptor table: a test that
// a run closes what it opened.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vesk::test {

// The open files of the process that lie under `folder` (an absolute path).
inline std::vector<std::filesystem::path> open_files_under(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const std::string prefix = folder.lexically_normal().string() + "/";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) found.push_back(target);
  }
  return found;
}

}  // namespace vesk::test

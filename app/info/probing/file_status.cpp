/*
 * Reads size and modification time through stat; 5 s and 500000000 ns become 5.5.
 */
#include "app/info/probing/file_status.h"

#include <sys/stat.h>

namespace vesk {

std::optional<FileStatus> file_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStatus{static_cast<std::int64_t>(st.st_size),
                    static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

}  // namespace vesk

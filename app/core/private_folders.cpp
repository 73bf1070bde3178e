/*
 * Makes folders and files reachable by their owner alone. One path builds a directory chain from
 * the top down, the other walks an existing tree and narrows each entry; creation failures throw,
 * while failures in the walk are passed over.
 */
#include "app/core/private_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kOthersBits = 0077;

// Uses lstat, so a link is judged as itself and matches neither branch. Files keep their owner
// bits: 0644 becomes 0600 and 0755 becomes 0700.
void tighten_one(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (S_ISDIR(st.st_mode)) {
    if ((st.st_mode & 07777) != kPrivateFolderMode) ::chmod(path.c_str(), kPrivateFolderMode);
  } else if (S_ISREG(st.st_mode) && (st.st_mode & kOthersBits) != 0) {
    ::chmod(path.c_str(), st.st_mode & 07700);
  }
}

}  // namespace

void create_private_directories(const fs::path& dir) {
  fs::path current;
  for (const fs::path& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), kPrivateFolderMode) == 0) {
      // The umask may have taken bits away, never added any: set it exactly.
      ::chmod(current.c_str(), kPrivateFolderMode);
    } else if (errno != EEXIST) {
      throw fs::filesystem_error("Cannot create a private folder", current,
                                 std::error_code(errno, std::generic_category()));
    }
  }
  // EEXIST above also accepts a plain file of that name, so the finished path is checked here.
  if (!fs::is_directory(dir)) {
    throw fs::filesystem_error("Cannot create a private folder", dir, std::make_error_code(std::errc::not_a_directory));
  }
}

void tighten_private_tree(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  tighten_one(root);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) tighten_one(it->path());
}

}  // namespace vesk

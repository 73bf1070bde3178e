/*
 * Mounts a size-limited tmpfs for the life of an object, turning a lack of root or a failed mount
 * into a stored reason that a test can show.
 */
#include "tests/support/small_tmpfs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::test {

SmallTmpfs::SmallTmpfs(const std::filesystem::path& mount_point, std::size_t bytes, bool read_only)
    : mount_point_(mount_point) {
  std::filesystem::create_directories(mount_point);
  if (::geteuid() != 0) {
    reason_ = "mounting a small tmpfs needs root";
    return;
  }
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  unsigned long flags = MS_NOSUID | MS_NODEV;
  if (read_only) flags |= MS_RDONLY;
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", flags, options.c_str()) != 0) {
    reason_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
  // A detached unmount succeeds even while files on it are still open, where a plain one would
  // fail with EBUSY.
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

}  // namespace vesk::test

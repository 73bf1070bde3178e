#pragma once
// A small tmpfs mounted on a folder for the life of the object: a real full
// disk (ENOSPC) or a busy mount point for tests. Mounting needs root; when it
// is not possible, mounted() is false and reason() says why, so the test can
// skip with a clear message. A read-only one refuses every write (EROFS),
// root's included.
#include <cstddef>
#include <filesystem>
#include <string>

namespace vesk::test {

class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& mount_point, std::size_t bytes, bool read_only = false);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace vesk::test

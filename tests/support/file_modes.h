#pragma once
// File permission helpers of the tests that check what is private.
#include <sys/stat.h>

#include <filesystem>

namespace vesk::test {

// The permission bits of `path` itself (a link is not followed); 0 when it
// does not exist, which no private file or folder ever has.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The most open umask a user may have, for the life of the object, so that
// no umask hides a mode that is too open.
class OpenUmask {
 public:
  OpenUmask() : previous_(::umask(0)) {}
  ~OpenUmask() { ::umask(previous_); }
  OpenUmask(const OpenUmask&) = delete;
  OpenUmask& operator=(const OpenUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace vesk::test

/*
 * Replaces an AppImage by writing a complete copy beside it and renaming that copy over it. The
 * copy is flushed before the rename and the folder after it, so the new content reaches the disk
 * before the name points to it. The caller gets back the command that waits for this process and
 * starts the new file.
 */
#include "app/update/appimage_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/core/file_bytes.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Reads errno at the moment of the throw, so it has to follow the failed call with no other system
// call between.
[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Sole owner of a descriptor: it closes it on every exit, including a throw, unless release has
// given it up. Copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void copy_into_sibling(const fs::path& from, const fs::path& sibling) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_errno("cannot open the new AppImage", from);
  // A sibling left by an earlier attempt goes first, so the new file is
  // always ours (no link followed, no mode inherited).
  if (::unlink(sibling.c_str()) != 0 && errno != ENOENT) throw_errno("cannot remove an old copy", sibling);
  // O_EXCL makes the open fail if something has taken the name since the unlink, rather than write
  // into it.
  Fd out(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out.get() < 0) throw_errno("cannot create the copy", sibling);
  std::string buffer(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    // A signal may interrupt the read before any data arrives; that is no failure, so it is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("cannot read the new AppImage", from);
    if (n == 0) break;
    if (!write_all(out.get(), std::string_view(buffer.data(), static_cast<size_t>(n))))
      throw_errno("cannot write the copy", sibling);
  }
  // Exactly 0755 whatever the file-creation mask.
  if (::fchmod(out.get(), 0755) != 0) throw_errno("cannot make the copy executable", sibling);
  if (::fsync(out.get()) != 0) throw_errno("cannot flush the copy", sibling);
  // The descriptor is released first so that the result of close can be checked and the destructor
  // does not close it again.
  if (::close(out.release()) != 0) throw_errno("cannot close the copy", sibling);
}

// Makes the rename itself durable. The target is already replaced by then, so a failure here is
// not reported. A bare file name has an empty parent, which stands for the current folder.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::vector<std::string> relaunch_command(const fs::path& target, pid_t pid) {
  // Path and process number travel as separate arguments, so spaces or quotes in the path need no
  // escaping.
  return {"sh", "-c", kRelaunchScript, target.string(), std::to_string(pid)};
}

std::vector<std::string> install_appimage_update(const fs::path& new_path, const fs::path& target) {
  if (target.filename().empty())
    throw fs::filesystem_error("no file name", target, std::make_error_code(std::errc::invalid_argument));
  fs::path sibling = target;
  // Appends to the file name instead of adding a component: "/opt/a.AppImage" becomes
  // "/opt/a.AppImage.new". Being in the same folder, it can be renamed over the target in one
  // step.
  sibling += ".new";
  try {
    copy_into_sibling(new_path, sibling);
    if (::rename(sibling.c_str(), target.c_str()) != 0) throw_errno("cannot replace the AppImage", target);
  } catch (...) {
    ::unlink(sibling.c_str());
    throw;
  }
  sync_folder(target.parent_path());
  return relaunch_command(target, ::getpid());
}

}  // namespace vesk

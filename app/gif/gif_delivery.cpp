// The delivery of a finished GIF: never a removal of the user's file before
// the new one is in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "app/core/file_kind_checks.h"
#include "app/core/file_modes.h"
#include "app/core/private_temp.h"
#include "app/gif/gif_render.h"

namespace vesk::gif {

namespace fs = std::filesystem;

namespace {

void sync_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
}

// A copy beside the destination (same file system), renamed over it.
void copy_then_rename(const fs::path& file, const fs::path& dest) {
  fs::path part = dest.parent_path() / ("." + dest.filename().string() + "." + random_hex_digits(8) + ".part");
  try {
    fs::copy_file(file, part, fs::copy_options::none);  // exclusive: never an existing file
    sync_file(part);
    fs::rename(part, dest);
  } catch (...) {
    std::error_code ec;
    fs::remove(part, ec);
    throw;
  }
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

void deliver_file(const fs::path& file, const fs::path& destination) {
  fs::path dest = fs::absolute(destination);
  std::error_code ec;
  if (fs::is_directory(dest, ec)) throw std::runtime_error("the destination is a folder: " + dest.string());
  if (std::optional<std::string> refusal = non_regular_destination_refusal(dest)) throw std::runtime_error(*refusal);
  if (!fs::is_regular_file(file, ec)) throw std::runtime_error("no GIF to deliver at " + file.string());
  fs::create_directories(dest.parent_path());
  // Trial files are made owner-only; the GIF is the user's, as the umask says.
  if (::chmod(file.c_str(), user_file_mode()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot set the mode of " + file.string());
  // One rename replaces the destination whole when both are on one file system.
  if (std::rename(file.c_str(), dest.c_str()) == 0) return;
  int err = errno;
  if (err != EXDEV) throw std::system_error(err, std::generic_category(), "cannot move the GIF to " + dest.string());
  copy_then_rename(file, dest);
}

}  // namespace vesk::gif

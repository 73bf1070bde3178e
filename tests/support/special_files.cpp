/*
 * Plants a FIFO, a socket file and a link to /dev/null in a folder, and names the kind of file at
 * a path, so a test can check that they survived a write.
 */
#include "tests/support/special_files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vesk::test {

namespace fs = std::filesystem;

std::vector<fs::path> make_special_destinations(const fs::path& dir, const std::string& ext) {
  fs::path fifo = dir / ("fifo" + ext), socket_file = dir / ("socket" + ext), null_link = dir / ("null" + ext);
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address holds the path in a fixed array. Refusing a length equal to its size leaves room
  // for the terminating zero that strcpy writes.
  if (fd < 0 || socket_file.string().size() >= sizeof addr.sun_path) throw std::runtime_error("no socket");
  std::strcpy(addr.sun_path, socket_file.c_str());
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);  // the socket file stays
  if (rc != 0) throw std::runtime_error("bind failed");
  fs::create_symlink("/dev/null", null_link);
  return {fifo, socket_file, null_link};
}

std::string file_kind(const fs::path& path) {
  std::error_code ec;
  // status() follows links, so the /dev/null link reports "character device" and a dangling link
  // "missing". With the error code, a path that cannot be examined gives "other" instead of
  // throwing.
  switch (fs::status(path, ec).type()) {
    case fs::file_type::fifo: return "fifo";
    case fs::file_type::socket: return "socket";
    case fs::file_type::character: return "character device";
    case fs::file_type::regular: return "regular";
    case fs::file_type::directory: return "folder";
    case fs::file_type::not_found: return "missing";
    default: return "other";
  }
}

}  // namespace vesk::test

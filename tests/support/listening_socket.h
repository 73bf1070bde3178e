#pragma once
// Whether a Unix socket path has a listener yet, read from /proc/net/unix
// without connecting (a probe connection would be a client of its own).
// A server binds its path before it listens: the file alone is not enough.
// And a client connection to such a path.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/eventually.h"

namespace vesk::test {

inline bool unix_socket_listening(const std::string& path) {
  constexpr unsigned long kAcceptingConnections = 0x10000;  // __SO_ACCEPTCON
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, name;
    if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> name)) continue;
    if (name == path && (std::stoul(flags, nullptr, 16) & kAcceptingConnections) != 0) return true;
  }
  return false;
}

inline bool wait_until_listening(const std::string& path,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return eventually([&] { return unix_socket_listening(path); }, timeout);
}

// A connection to the socket at `path`, or -1.
inline int connect_unix_socket(const std::string& path) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace vesk::test

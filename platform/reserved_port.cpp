/*
 * Binds a loopback socket at the first request and keeps the descriptor until destruction, so
 * later calls answer from the stored number.
 */
#include "platform/reserved_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk {

ReservedPort::~ReservedPort() {
  if (fd_ >= 0) ::close(fd_);
}

int ReservedPort::port() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return port_;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks one; getsockname then writes the
  // chosen port back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    // Nothing is stored on failure, so the next call tries again.
    return 0;
  }
  fd_ = fd;
  port_ = ntohs(address.sin_port);
  return port_;
}

std::string ReservedPort::origin() {
  int held = port();
  return held > 0 ? "http://127.0.0.1:" + std::to_string(held) : std::string();
}

}  // namespace vesk

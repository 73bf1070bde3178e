#include "platform/loopback_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

LoopbackStream::LoopbackStream(int fd, std::string buffered, StreamLimits limits, Clock::time_point read_by)
    : fd_(fd), buffered_(std::move(buffered)), limits_(limits), read_by_(read_by) {}

bool LoopbackStream::wait_for(short events, std::chrono::milliseconds timeout, bool reading) const {
  auto until = Clock::now() + timeout;
  if (reading) until = std::min(until, read_by_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool LoopbackStream::is_readable() const {
  return consumed_ < buffered_.size() || wait_for(POLLIN, limits_.read_timeout, true);
}

bool LoopbackStream::is_writable() const { return wait_for(POLLOUT, limits_.write_timeout, false); }

ssize_t LoopbackStream::read(char* ptr, size_t size) {
  if (consumed_ < buffered_.size()) {
    size_t n = std::min(size, buffered_.size() - consumed_);
    std::memcpy(ptr, buffered_.data() + consumed_, n);
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    if (!wait_for(POLLIN, limits_.read_timeout, true)) return -1;
    ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

ssize_t LoopbackStream::write(const char* ptr, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    if (!wait_for(POLLOUT, limits_.write_timeout, false)) return sent > 0 ? static_cast<ssize_t>(sent) : -1;
    ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return sent > 0 ? static_cast<ssize_t>(sent) : -1;
    }
  }
  return static_cast<ssize_t>(sent);
}

void LoopbackStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
}

void LoopbackStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
}

std::string LoopbackStream::take_unread() {
  std::string rest = buffered_.substr(std::min(consumed_, buffered_.size()));
  buffered_.clear();
  consumed_ = 0;
  return rest;
}

}  // namespace vesk

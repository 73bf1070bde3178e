#pragma once
// A loopback TCP port kept for one of the application's servers for the
// whole run, so that its address is known before the server first starts
// (the page's security policy names it when the page loads) and stays the
// same across the server's stops and starts. The port is held by a socket
// bound to 127.0.0.1 that never listens: no other socket takes it by chance
// while the server is stopped (an outgoing connection's own port, another
// program's bind without SO_REUSEADDR), and connections to it are refused
// then. The server binds the same port beside it (both with SO_REUSEADDR).
#include <mutex>
#include <string>

namespace vesk {

class ReservedPort {
 public:
  ReservedPort() = default;
  ~ReservedPort();
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;

  // The port, bound at the first call; 0 when no port can be bound (the
  // server then takes any free port).
  int port();
  // "http://127.0.0.1:<port>", or "" when no port could be bound.
  std::string origin();

 private:
  std::mutex mutex_;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace vesk

#pragma once
// Whether a Unix socket path has a listener yet, read from /proc/net/unix
// without connecting (a probe connection would be a client of its own).
// A server binds its path before it listens: the file alone is not enough.
#include <chrono>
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

}  // namespace vesk::test

#pragma once
// The common frame of the application's loopback HTTP servers: bound to
// 127.0.0.1 on a port the system picks (or one given), answering only
// requests whose Host is that address, connections kept by a
// ConnectionFront (a worker only for a request whose whole head arrived in
// time; see loopback_connections.h), and a serving thread that the
// destructor stops and joins.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vesk {

class FrontedServer;

class LoopbackHttpServer {
 public:
  // Sees each request that passed the Host check before the handlers; true
  // when it has answered it.
  using EarlyAnswer = std::function<bool(const httplib::Request&, httplib::Response&)>;

  // `routes` adds the handlers; a request whose Host is not
  // "127.0.0.1:<port>" is refused with 403 before they see it, and Range
  // headers are left to the handlers (the library's own multipart answers
  // are off). Throws std::runtime_error when no port can be bound.
  explicit LoopbackHttpServer(const std::function<void(httplib::Server&)>& routes, int port = 0,
                              EarlyAnswer early = {});
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Worker threads that have not ended (figures and tests).
  std::size_t live_workers() const;
  // Bytes of answers kept for clients that are not reading (figures and tests).
  std::size_t kept_bytes() const;

 private:
  std::unique_ptr<FrontedServer> server_;
  int port_ = 0;
  std::atomic<bool> listen_ended_{false};
  std::thread thread_;
};

}  // namespace vesk

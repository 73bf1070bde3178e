#include "platform/loopback_http.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

#include "app/core/threads.h"
#include "platform/loopback_connections.h"

namespace vesk {

namespace {

// The library's accept loop hands each socket to the connection front at
// once; the front's own threads do the rest.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

// The library's server with its connections kept by a ConnectionFront: the
// library parses and routes, the front decides which connection gets a worker.
class FrontedServer : public httplib::Server {
 public:
  FrontedServer()
      : front_({}, [this](LoopbackStream& stream, bool last) {
          bool closed = false;
          bool ok = process_request(stream, last || !is_running(), closed, nullptr);
          return ok && !closed && is_running();
        }) {
    new_task_queue = [] { return new InlineQueue(); };
  }
  std::size_t live_workers() const { return front_.live_workers(); }
  std::size_t kept_bytes() const { return front_.kept_bytes(); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    front_.accept(sock);
    return true;
  }

  ConnectionFront front_;
};

LoopbackHttpServer::LoopbackHttpServer(const std::function<void(httplib::Server&)>& routes, int port, EarlyAnswer early)
    : server_(std::make_unique<FrontedServer>()) {
  auto& s = *server_;
  s.set_payload_max_length(std::size_t{64} * 1024);
  // No SO_REUSEPORT: a second server may never share our port. TCP_NODELAY
  // (inherited by accepted sockets): headers and body go out as separate
  // writes, which Nagle's algorithm would hold for the client's delayed ACK
  // (some 40 ms per answer).
  int listening = -1;
  s.set_socket_options([&listening](int sock) {
    listening = sock;
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  s.set_tcp_nodelay(true);
  s.set_pre_routing_handler([this, early = std::move(early)](const httplib::Request& req, httplib::Response& res) {
    // A page of another site that reaches this port by a name it controls
    // (DNS rebinding) sends its own Host; only our own address is served.
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port_)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (early && early(req, res)) return httplib::Server::HandlerResponse::Handled;
    // Handlers answer ranges themselves: the library's own handling (lists
    // of ranges as multipart bodies) is switched off. The request is the
    // library's own mutable object, handed over as const.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  routes(s);
  if (port > 0) {
    if (!s.bind_to_port("127.0.0.1", port)) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
    port_ = port;
  } else {
    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  }
  // The library listens with a backlog of 5; a burst of connections would
  // wait for retransmitted handshakes.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  thread_ = std::thread([this] {
    run_guarded("loopback listen", [this] { server_->listen_after_bind(); });
    listen_ended_ = true;
  });
  // stop() is a no-op until the loop runs: wait for it so the destructor
  // always ends it, or for a loop that gave up at once.
  while (!server_->is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (listen_ended_) {
    thread_.join();
    throw std::runtime_error("the loopback server on port " + std::to_string(port_) + " stopped at once");
  }
}

LoopbackHttpServer::~LoopbackHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::size_t LoopbackHttpServer::live_workers() const { return server_->live_workers(); }

std::size_t LoopbackHttpServer::kept_bytes() const { return server_->kept_bytes(); }

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace vesk

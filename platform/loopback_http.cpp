#include "platform/loopback_http.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vesk {

namespace {

// A worker serves one connection for as long as the client keeps it alive
// (until it has been idle for the keep-alive time-out). Chromium opens up to
// six connections to one host and keeps them, and any local process can
// open idle ones: the pool grows while every worker is busy, up to a bound,
// so idle connections never make the page's requests wait for a worker.
constexpr std::size_t kMinWorkers = 8;
constexpr std::size_t kMaxWorkers = 512;

// httplib's task queue with workers started on demand.
class ElasticPool : public httplib::TaskQueue {
 public:
  ElasticPool() {
    std::lock_guard lock(mutex_);
    while (workers_.size() < kMinWorkers) start_worker_locked();
  }
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;
  ~ElasticPool() override = default;

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(fn));
      if (free_ < jobs_.size() && workers_.size() < kMaxWorkers) start_worker_locked();
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

 private:
  // A new worker counts as free from the start, so a burst starts one per job.
  void start_worker_locked() {
    ++free_;
    workers_.emplace_back([this] { work(); });
  }

  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        --free_;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
      std::lock_guard lock(mutex_);
      ++free_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;  // only grows; joined by shutdown()
  std::size_t free_ = 0;              // workers not running a job
  bool stopping_ = false;
};

}  // namespace

httplib::TaskQueue* new_elastic_task_queue() { return new ElasticPool(); }

LoopbackHttpServer::LoopbackHttpServer(const std::function<void(httplib::Server&)>& routes, int port, EarlyAnswer early)
    : server_(std::make_unique<httplib::Server>()) {
  auto& s = *server_;
  s.new_task_queue = [] { return new_elastic_task_queue(); };
  s.set_keep_alive_timeout(1);
  s.set_keep_alive_max_count(1000);
  s.set_read_timeout(5);
  s.set_write_timeout(5);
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
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the loop runs: wait for it so the destructor
  // always ends it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace vesk

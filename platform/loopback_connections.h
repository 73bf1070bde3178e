#pragma once
// The connections of one loopback server between accept and close.
//
// One reader thread waits on every connection that has no complete request
// head yet (new ones, and kept-alive ones between requests): a worker is
// given a connection only once its whole head has arrived, so idle and slow
// clients never hold one. A head must arrive whole within its deadline and
// size, the reader holds a bounded number of connections (the one nearest
// its deadline goes first), and workers beyond the minimum end after a short
// idle time. The destructor closes every connection and joins every thread.
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_stream.h"

namespace vesk {

struct ConnectionLimits {
  // The whole request head, from the moment the connection is ready for it
  // (accepted, or its previous answer sent).
  std::chrono::milliseconds head_deadline{5000};
  // Every read of one request, head included, from the head's completion.
  std::chrono::milliseconds request_read_deadline{10000};
  std::size_t max_head_bytes = std::size_t{32} * 1024;
  std::size_t max_waiting = 1024;  // connections without a complete head
  std::size_t max_ready = 1024;    // complete heads waiting for a worker
  std::size_t min_workers = 2;
  std::size_t max_workers = 64;
  std::chrono::milliseconds worker_idle_exit{3000};
  std::size_t max_requests_per_connection = 1000;
  StreamLimits stream;
};

class ConnectionFront {
 public:
  // Answers one request read from `stream`; `last` asks for the connection
  // to be closed after it. True when the connection may carry another.
  using Serve = std::function<bool(LoopbackStream& stream, bool last)>;

  ConnectionFront(ConnectionLimits limits, Serve serve);
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Takes an accepted socket (and closes it whatever happens).
  void accept(int fd);

  // Worker threads that have not ended (figures and tests).
  std::size_t live_workers() const;

 private:
  struct Connection {
    int fd = -1;
    std::string buffer;
    std::chrono::steady_clock::time_point deadline;
    std::size_t served = 0;
  };

  void wait_for_head(Connection c);
  void read_heads();
  void make_room();
  // Waits for bytes on the waiting connections or for a new one; false when
  // waiting failed for good.
  bool wait_for_bytes(std::vector<pollfd>& polled);
  void read_from(Connection& c, bool& done);
  void hand_to_worker(Connection c);
  void work();
  void serve_one(Connection c);
  void join_finished_locked();
  static bool head_complete(const std::string& buffer);
  static void refuse(int fd, const char* status_line);
  // Past its deadline or over the bound: closed, with a 408 when part of a
  // head had come.
  static void let_go(const Connection& c);

  ConnectionLimits limits_;
  Serve serve_;

  // Reader side.
  int wake_fd_ = -1;
  std::mutex inbox_mutex_;
  std::vector<Connection> inbox_;
  std::vector<Connection> waiting_;  // the reader thread's own
  std::thread reader_;

  // Worker side.
  mutable std::mutex work_mutex_;
  std::condition_variable work_ready_;
  std::deque<Connection> ready_;
  std::list<std::thread> workers_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_workers_ = 0;
  std::size_t live_workers_ = 0;
  bool stopping_ = false;
};

}  // namespace vesk

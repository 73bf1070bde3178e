#pragma once
// The connections of one loopback server between accept and close.
//
// One reader thread waits on every connection that has no complete request
// head yet (new ones, and kept-alive ones between requests) and on every
// connection whose answer the client has not taken whole yet: a worker is
// given a connection only once its whole head has arrived, and is never
// kept by a client that reads slowly while the rest of its answer may be
// kept (see loopback_stream.h), so idle and slow clients never hold one.
// A head must arrive whole within its deadline and size, and only that head
// is read: a pipelined next request stays in the socket until the answer
// before it has gone, and then waits behind fresh connections' requests.
// The reader holds a bounded number of connections: over the bound it first
// reads what has come, then lets go of the one nearest its deadline.
// Workers waiting on a slow client's pace do not count against the worker
// bound (a higher one bounds all threads), and workers beyond the minimum
// end after a short idle time. The destructor closes every connection and
// joins every thread.
#include <poll.h>

#include <atomic>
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
  std::size_t max_waiting = 1024;  // connections held by the reader
  std::size_t max_ready = 1024;    // complete heads waiting for a worker
  std::size_t min_workers = 2;
  std::size_t max_workers = 64;   // workers not waiting on a client's pace
  std::size_t max_threads = 256;  // workers in all
  // Answers kept for clients that are not reading, all connections together.
  std::size_t max_kept_bytes = std::size_t{32} * 1024 * 1024;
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
  // Bytes of answers kept for clients that are not reading (figures and tests).
  std::size_t kept_bytes() const { return kept_budget_.in_use(); }
  // Connections the reader held after its last pass (figures and tests).
  std::size_t held_connections() const { return held_count_.load(); }

 private:
  struct Connection {
    Connection(int fd, const ConnectionLimits& limits, KeptBytesBudget* budget)
        : fd(fd), output(budget, limits.stream) {}
    int fd = -1;
    std::string buffer;  // the request head so far
    // Of the head, or of the client's pace while output is kept.
    std::chrono::steady_clock::time_point deadline;
    std::size_t served = 0;
    // Its head came before the answer ahead of it had gone.
    bool pipelined = false;
    // Closed once its kept output has gone.
    bool close_after = false;
    ConnectionOutput output;
  };

  // Gives the connection to the reader, or to a worker when its head is whole.
  void hold(Connection c);
  void read_heads();
  void make_room();
  // Waits for bytes (or room to send) on the held connections or for a new
  // one, not at all when `at_once`; false when waiting failed for good.
  bool wait_for_events(std::vector<pollfd>& polled, bool at_once);
  void read_from(Connection& c, bool& done);
  void send_kept(Connection& c, bool& done);
  void hand_to_worker(Connection c);
  void start_worker_if_needed_locked();
  void work();
  void serve_one(Connection c);
  void on_worker_wait(bool waiting);
  void join_finished_locked();
  static bool head_complete(const std::string& buffer);
  static void refuse(int fd, const char* status_line);
  // Past its deadline or over the bound: closed, with a 408 when part of a
  // head had come.
  static void let_go(const Connection& c);

  ConnectionLimits limits_;
  Serve serve_;

  KeptBytesBudget kept_budget_;

  // Reader side.
  int wake_fd_ = -1;
  std::mutex inbox_mutex_;
  std::vector<Connection> inbox_;
  std::vector<Connection> held_;  // the reader thread's own
  std::atomic<std::size_t> held_count_{0};
  std::thread reader_;

  // Worker side.
  mutable std::mutex work_mutex_;
  std::condition_variable work_ready_;
  std::deque<Connection> ready_;            // first requests and requests after a delivered answer
  std::deque<Connection> ready_pipelined_;  // served after those
  std::list<std::thread> workers_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_workers_ = 0;
  std::size_t live_workers_ = 0;
  std::size_t waiting_workers_ = 0;  // waiting on a client's pace
  bool stopping_ = false;
};

}  // namespace vesk

#include "platform/loopback_connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "app/core/threads.h"
#include "platform/deadline_poll.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimeoutAnswer = "HTTP/1.1 408 Request Timeout";
constexpr const char* kTooLargeAnswer = "HTTP/1.1 431 Request Header Fields Too Large";
constexpr const char* kBusyAnswer = "HTTP/1.1 503 Service Unavailable";

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Closes at once, dropping what the client has not taken: for a
// connection given up in the middle of an answer, whose unsent bytes would
// otherwise keep going out (and the end of the stream wait behind them).
void abort_socket(int fd) {
  linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  ::close(fd);
}

// Whether the client has sent more already (a pipelined request).
bool bytes_waiting(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

ConnectionFront::ConnectionFront(ConnectionLimits limits, Serve serve)
    : limits_(limits),
      serve_(std::move(serve)),
      kept_budget_(limits.max_kept_bytes),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::runtime_error(std::string("cannot create an event descriptor: ") + std::strerror(errno));
  reader_ = std::thread([this] { run_guarded("loopback-heads", [this] { read_heads(); }); });
}

ConnectionFront::~ConnectionFront() {
  {
    std::lock_guard lock(inbox_mutex_);
    std::lock_guard work_lock(work_mutex_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  work_ready_.notify_all();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(work_mutex_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  for (Connection& c : ready_) close_socket(c.fd);
  for (Connection& c : ready_pipelined_) close_socket(c.fd);
  for (Connection& c : inbox_) close_socket(c.fd);
  ::close(wake_fd_);
}

bool ConnectionFront::head_complete(const std::string& buffer) { return buffer.find("\r\n\r\n") != std::string::npos; }

void ConnectionFront::refuse(int fd, const char* status_line) {
  // Best effort and never blocking: the client may not be reading at all.
  std::string answer = std::string(status_line) + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  (void)!::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close_socket(fd);
}

void ConnectionFront::let_go(const Connection& c) {
  // A connection that sent nothing (an idle kept-alive one above all) is
  // closed without an answer: a client that reuses it at that moment must
  // never take a 408 for the answer to its new request. One in the middle
  // of an answer has nothing more to be told.
  if (!c.output.kept.empty()) abort_socket(c.fd);
  else if (c.buffer.empty()) close_socket(c.fd);
  else refuse(c.fd, kTimeoutAnswer);
}

void ConnectionFront::accept(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close_socket(fd);
    return;
  }
  Connection c(fd, limits_, &kept_budget_);
  c.deadline = Clock::now() + limits_.head_deadline;
  hold(std::move(c));
}

void ConnectionFront::hold(Connection c) {
  if (c.output.kept.empty() && head_complete(c.buffer)) {
    hand_to_worker(std::move(c));
    return;
  }
  {
    std::lock_guard lock(inbox_mutex_);
    if (stopping_) {
      close_socket(c.fd);
      return;
    }
    inbox_.push_back(std::move(c));
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void ConnectionFront::read_from(Connection& c, bool& done) {
  // Only the head is taken from the socket (a look first, then exactly its
  // bytes): a request pipelined behind it stays there until its turn.
  char chunk[16 * 1024];
  for (;;) {
    std::size_t room = limits_.max_head_bytes + 1 - std::min(c.buffer.size(), limits_.max_head_bytes + 1);
    if (room == 0) break;
    std::size_t wanted = std::min(room, sizeof chunk);
    ssize_t n = ::recv(c.fd, chunk, wanted, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      close_socket(c.fd);  // the client left
      done = true;
      return;
    }
    if (n < 0) break;
    std::size_t before = c.buffer.size();
    std::size_t from = before < 3 ? 0 : before - 3;
    c.buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end = c.buffer.find("\r\n\r\n", from);
    std::size_t taken = end == std::string::npos ? static_cast<std::size_t>(n) : end + 4 - before;
    c.buffer.resize(before + taken);
    if (::recv(c.fd, chunk, taken, MSG_DONTWAIT) != static_cast<ssize_t>(taken)) {
      close_socket(c.fd);
      done = true;
      return;
    }
    if (end != std::string::npos) {
      done = true;
      hand_to_worker(std::move(c));
      return;
    }
    if (static_cast<std::size_t>(n) < wanted) break;
  }
  if (c.buffer.size() > limits_.max_head_bytes) {
    refuse(c.fd, kTooLargeAnswer);
    done = true;
  }
}

void ConnectionFront::send_kept(Connection& c, bool& done) {
  auto now = Clock::now();
  std::optional<std::size_t> sent = c.output.kept.send_now(c.fd);
  if (!sent) {
    abort_socket(c.fd);
    done = true;
    return;
  }
  c.output.pace.sent(*sent);
  if (!c.output.kept.empty()) {
    c.output.pace.refused(now);
    c.deadline = c.output.pace.deadline().value_or(now);
    return;
  }
  // The answer has gone whole.
  c.output.pace.delivered();
  if (c.close_after) {
    close_socket(c.fd);
    done = true;
    return;
  }
  c.pipelined = bytes_waiting(c.fd);
  c.deadline = now + limits_.head_deadline;
}

void ConnectionFront::make_room() {
  // Over the bound (after reading what had come), the connections nearest
  // their deadline make room: a fresh request of the page is the last to go.
  while (held_.size() > limits_.max_waiting) {
    auto oldest = std::min_element(held_.begin(), held_.end(),
                                   [](const Connection& a, const Connection& b) { return a.deadline < b.deadline; });
    let_go(*oldest);
    held_.erase(oldest);
  }
}

bool ConnectionFront::wait_for_events(std::vector<pollfd>& polled, bool at_once) {
  // A connection with a kept answer waits to write it, any other to read.
  return poll_until_deadline(
      wake_fd_, held_,
      [](const Connection& c) {
        return pollfd{c.fd, static_cast<short>(c.output.kept.empty() ? POLLIN : POLLOUT), 0};
      },
      polled, at_once);
}

void ConnectionFront::read_heads() {
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard lock(inbox_mutex_);
      if (stopping_) break;
      for (Connection& c : inbox_) held_.push_back(std::move(c));
      inbox_.clear();
    }
    held_count_ = held_.size();
    if (!wait_for_events(polled, held_.size() > limits_.max_waiting)) break;
    auto now = Clock::now();
    std::vector<Connection> kept;
    kept.reserve(held_.size());
    for (std::size_t i = 0; i < held_.size(); ++i) {
      Connection& c = held_[i];
      bool done = false;
      if (polled[i + 1].revents != 0) {
        if (c.output.kept.empty()) read_from(c, done);
        else send_kept(c, done);
      }
      if (done) continue;
      if (now >= c.deadline) {
        let_go(c);
        continue;
      }
      kept.push_back(std::move(c));
    }
    held_.swap(kept);
    make_room();
    held_count_ = held_.size();
  }
  for (Connection& c : held_) close_socket(c.fd);
  held_.clear();
}

void ConnectionFront::hand_to_worker(Connection c) {
  std::lock_guard lock(work_mutex_);
  if (stopping_ || ready_.size() + ready_pipelined_.size() >= limits_.max_ready) {
    refuse(c.fd, kBusyAnswer);
    return;
  }
  (c.pipelined ? ready_pipelined_ : ready_).push_back(std::move(c));
  start_worker_if_needed_locked();
  work_ready_.notify_one();
}

void ConnectionFront::start_worker_if_needed_locked() {
  join_finished_locked();
  std::size_t queued = ready_.size() + ready_pipelined_.size();
  if (idle_workers_ < queued && live_workers_ - waiting_workers_ < limits_.max_workers &&
      live_workers_ < limits_.max_threads) {
    ++live_workers_;
    ++idle_workers_;  // counts as free from the start, so a burst starts one per request
    workers_.emplace_back([this] { run_guarded("loopback-worker", [this] { work(); }); });
  }
}

void ConnectionFront::on_worker_wait(bool waiting) {
  std::lock_guard lock(work_mutex_);
  if (!waiting) {
    --waiting_workers_;
    return;
  }
  // A worker that waits on a slow client makes room for one that serves.
  ++waiting_workers_;
  if (!stopping_) start_worker_if_needed_locked();
}

void ConnectionFront::join_finished_locked() {
  for (std::thread::id id : finished_) {
    auto it = std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
    if (it == workers_.end()) continue;
    it->join();
    workers_.erase(it);
  }
  finished_.clear();
}

void ConnectionFront::work() {
  std::unique_lock lock(work_mutex_);
  for (;;) {
    bool woke = work_ready_.wait_for(lock, limits_.worker_idle_exit,
                                     [this] { return stopping_ || !ready_.empty() || !ready_pipelined_.empty(); });
    if (ready_.empty() && ready_pipelined_.empty()) {
      if (stopping_ || (!woke && live_workers_ > limits_.min_workers)) break;
      continue;
    }
    std::deque<Connection>& queue = ready_.empty() ? ready_pipelined_ : ready_;
    Connection c = std::move(queue.front());
    queue.pop_front();
    --idle_workers_;
    lock.unlock();
    serve_one(std::move(c));
    lock.lock();
    ++idle_workers_;
  }
  --idle_workers_;
  --live_workers_;
  // Joined by the next hand-over or the destructor; the destructor joins
  // whatever it holds, so an id left here is harmless.
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

void ConnectionFront::serve_one(Connection c) {
  bool stopping = false;
  {
    std::lock_guard lock(work_mutex_);
    stopping = stopping_;
  }
  LoopbackStream stream(c.fd, std::move(c.buffer), limits_.stream, Clock::now() + limits_.request_read_deadline,
                        c.output, [this](bool waiting) { on_worker_wait(waiting); });
  bool last = stopping || c.served + 1 >= limits_.max_requests_per_connection;
  bool keep = false;
  try {
    keep = serve_(stream, last) && !last;
  } catch (...) {
    close_socket(c.fd);
    throw;
  }
  if (stream.cut()) {
    abort_socket(c.fd);
    return;
  }
  Connection next(c.fd, limits_, &kept_budget_);
  next.buffer = stream.take_unread();
  next.served = c.served + 1;
  next.output = std::move(c.output);
  auto now = Clock::now();
  if (!next.output.kept.empty()) {
    // The client has not taken the whole answer: the reader sends the rest
    // at the client's pace, then waits for the next head (or closes).
    next.close_after = !keep;
    next.deadline = next.output.pace.deadline().value_or(now);
    hold(std::move(next));
    return;
  }
  next.output.pace.delivered();
  if (!keep) {
    close_socket(c.fd);
    return;
  }
  next.pipelined = !next.buffer.empty() || bytes_waiting(c.fd);
  next.deadline = now + limits_.head_deadline;
  hold(std::move(next));
}

std::size_t ConnectionFront::live_workers() const {
  std::lock_guard lock(work_mutex_);
  return live_workers_;
}

}  // namespace vesk

#include "platform/loopback_connections.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/core/threads.h"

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

}  // namespace

ConnectionFront::ConnectionFront(ConnectionLimits limits, Serve serve)
    : limits_(limits), serve_(std::move(serve)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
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
  // never take a 408 for the answer to its new request.
  if (c.buffer.empty()) close_socket(c.fd);
  else refuse(c.fd, kTimeoutAnswer);
}

void ConnectionFront::accept(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    close_socket(fd);
    return;
  }
  wait_for_head(Connection{fd, {}, Clock::now() + limits_.head_deadline, 0});
}

void ConnectionFront::wait_for_head(Connection c) {
  if (head_complete(c.buffer)) {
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
  char chunk[16 * 1024];
  for (;;) {
    std::size_t room = limits_.max_head_bytes + 1 - std::min(c.buffer.size(), limits_.max_head_bytes + 1);
    if (room == 0) break;
    ssize_t n = ::recv(c.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close_socket(c.fd);  // the client left
      done = true;
      return;
    }
    if (n < 0) break;
    std::size_t from = c.buffer.size() < 3 ? 0 : c.buffer.size() - 3;
    c.buffer.append(chunk, static_cast<std::size_t>(n));
    if (c.buffer.find("\r\n\r\n", from) != std::string::npos) {
      done = true;
      hand_to_worker(std::move(c));
      return;
    }
  }
  if (c.buffer.size() > limits_.max_head_bytes) {
    refuse(c.fd, kTooLargeAnswer);
    done = true;
  }
}

void ConnectionFront::make_room() {
  // Over the bound, the connections nearest their deadline make room: a
  // fresh request of the page is the last to go.
  while (waiting_.size() > limits_.max_waiting) {
    auto oldest = std::min_element(waiting_.begin(), waiting_.end(),
                                   [](const Connection& a, const Connection& b) { return a.deadline < b.deadline; });
    let_go(*oldest);
    waiting_.erase(oldest);
  }
}

bool ConnectionFront::wait_for_bytes(std::vector<pollfd>& polled) {
  polled.assign(1, pollfd{wake_fd_, POLLIN, 0});
  auto now = Clock::now();
  auto next = now + std::chrono::seconds(1);
  for (const Connection& c : waiting_) {
    polled.push_back(pollfd{c.fd, POLLIN, 0});
    next = std::min(next, c.deadline);
  }
  auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  int n = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, wait_ms) + 1));
  if (n < 0 && errno != EINTR) return false;
  if (polled[0].revents & POLLIN) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd_, &count, sizeof count);
  }
  return true;
}

void ConnectionFront::read_heads() {
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard lock(inbox_mutex_);
      if (stopping_) break;
      for (Connection& c : inbox_) waiting_.push_back(std::move(c));
      inbox_.clear();
    }
    make_room();
    if (!wait_for_bytes(polled)) break;
    auto now = Clock::now();
    std::vector<Connection> kept;
    kept.reserve(waiting_.size());
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      Connection& c = waiting_[i];
      bool done = false;
      if (polled[i + 1].revents != 0) read_from(c, done);
      if (done) continue;
      if (now >= c.deadline) {
        let_go(c);
        continue;
      }
      kept.push_back(std::move(c));
    }
    waiting_.swap(kept);
  }
  for (Connection& c : waiting_) close_socket(c.fd);
  waiting_.clear();
}

void ConnectionFront::hand_to_worker(Connection c) {
  std::lock_guard lock(work_mutex_);
  if (stopping_ || ready_.size() >= limits_.max_ready) {
    refuse(c.fd, kBusyAnswer);
    return;
  }
  ready_.push_back(std::move(c));
  join_finished_locked();
  if (idle_workers_ < ready_.size() && live_workers_ < limits_.max_workers) {
    ++live_workers_;
    ++idle_workers_;  // counts as free from the start, so a burst starts one per request
    workers_.emplace_back([this] { run_guarded("loopback-worker", [this] { work(); }); });
  }
  work_ready_.notify_one();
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
    bool woke = work_ready_.wait_for(lock, limits_.worker_idle_exit, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) {
      if (stopping_ || (!woke && live_workers_ > limits_.min_workers)) break;
      continue;
    }
    Connection c = std::move(ready_.front());
    ready_.pop_front();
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
  LoopbackStream stream(c.fd, std::move(c.buffer), limits_.stream, Clock::now() + limits_.request_read_deadline);
  bool last = stopping || c.served + 1 >= limits_.max_requests_per_connection;
  bool keep = false;
  try {
    keep = serve_(stream, last) && !last;
  } catch (...) {
    close_socket(c.fd);
    throw;
  }
  if (!keep) {
    close_socket(c.fd);
    return;
  }
  wait_for_head(Connection{c.fd, stream.take_unread(), Clock::now() + limits_.head_deadline, c.served + 1});
}

std::size_t ConnectionFront::live_workers() const {
  std::lock_guard lock(work_mutex_);
  return live_workers_;
}

}  // namespace vesk

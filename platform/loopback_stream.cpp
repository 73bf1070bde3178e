/*
 * Carries the bytes of one connection between the socket and the HTTP library so that a slow peer
 * holds the calling thread only for a bounded time. Reads hand out the buffered bytes first, then
 * poll and receive until the time-out or the request's deadline. Writes send older kept bytes
 * before new ones; what the socket refuses goes to KeptOutput if its own bound and the shared
 * KeptBytesBudget allow it, and otherwise the writer waits under SendPace. Both sit in a
 * ConnectionOutput that the stream only refers to, so unsent bytes and an open window outlast the
 * stream.
 */
#include "platform/loopback_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// For any other address family `port` stays untouched and `ip` becomes empty, since `text` starts
// zeroed.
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

// A failed exchange reloads `used`, so the bound is checked again on the fresh count and two
// threads cannot both take the last bytes.
bool KeptBytesBudget::take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    // Subtracting avoids the overflow that `used + n` could have. With a bound of 100 and 90 in
    // use, 10 more pass and 11 do not.
    if (n > max_ - std::min(used, max_)) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

// A moved-from string has no promised content, so `other` is emptied: otherwise its destructor
// could give the same bytes back to the budget twice.
KeptOutput::KeptOutput(KeptOutput&& other) noexcept
    : bytes_(std::move(other.bytes_)), sent_(other.sent_), budget_(other.budget_), max_bytes_(other.max_bytes_) {
  other.bytes_.clear();
  other.sent_ = 0;
}

KeptOutput& KeptOutput::operator=(KeptOutput&& other) noexcept {
  if (this == &other) return *this;
  // Returns the share held so far to the old budget, before budget_ is replaced.
  clear();
  bytes_ = std::move(other.bytes_);
  sent_ = other.sent_;
  budget_ = other.budget_;
  max_bytes_ = other.max_bytes_;
  other.bytes_.clear();
  other.sent_ = 0;
  return *this;
}

bool KeptOutput::append(const char* data, std::size_t size) {
  if (size == 0) return true;
  // The shared budget is asked last, so that a refusal by the connection's own bound takes nothing
  // from it. A default-constructed object has no budget and keeps nothing.
  if (budget_ == nullptr || size > max_bytes_ - std::min(this->size(), max_bytes_) || !budget_->take(size))
    return false;
  // Drops the part already sent, whose budget send_now() has given back; size() does not change.
  bytes_.erase(0, sent_);
  sent_ = 0;
  bytes_.append(data, size);
  return true;
}

// A full socket ends the loop with the count so far, which may be 0. After a real error the unsent
// bytes keep their budget share until clear() or the destructor.
std::optional<std::size_t> KeptOutput::send_now(int fd) {
  std::size_t total = 0;
  while (!empty()) {
    // MSG_DONTWAIT makes this call non-blocking whatever the descriptor's mode; MSG_NOSIGNAL turns
    // the SIGPIPE of a closed peer into an error return.
    ssize_t n = ::send(fd, bytes_.data() + sent_, bytes_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      total += static_cast<std::size_t>(n);
      budget_->give_back(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return std::nullopt;
    }
  }
  if (empty()) clear();
  return total;
}

void KeptOutput::clear() {
  if (budget_ != nullptr) budget_->give_back(size());
  bytes_.clear();
  sent_ = 0;
}

// Later refusals leave an open window's start alone, so they cannot push its deadline back.
void SendPace::refused(Clock::time_point now) {
  if (start_) return;
  start_ = now;
  in_window_ = 0;
}

// With a minimum of 64 KiB, two sends of 32 KiB close the window; the next refusal opens a new one
// that counts from 0.
void SendPace::sent(std::size_t n) {
  if (!start_) return;
  in_window_ += n;
  if (in_window_ >= min_bytes_) start_.reset();
}

std::optional<SendPace::Clock::time_point> SendPace::deadline() const {
  if (!start_) return std::nullopt;
  return *start_ + window_;
}

LoopbackStream::LoopbackStream(int fd, std::string buffered, StreamLimits limits, Clock::time_point read_by,
                               ConnectionOutput& output, WaitHook on_wait)
    : fd_(fd),
      buffered_(std::move(buffered)),
      limits_(limits),
      read_by_(read_by),
      output_(output),
      on_wait_(std::move(on_wait)) {}

bool LoopbackStream::wait_readable(std::chrono::milliseconds timeout) const {
  // The nearer limit wins: with a time-out of 5 s and 2 s left to read_by_, the wait is 2 s. Being
  // a fixed moment, it is not stretched by interrupted polls.
  auto until = std::min(Clock::now() + timeout, read_by_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // Less than a millisecond counts as expired; a negative value handed to poll would wait
    // without end.
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    // A hang-up or error also ends the wait: the recv that follows reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool LoopbackStream::wait_writable() const {
  std::optional<Clock::time_point> until = output_.pace.deadline();
  if (!until) return true;
  if (on_wait_) on_wait_(true);
  bool writable = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) {
      // An error or hang-up wakes poll as well, but no more bytes can go then.
      writable = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
      break;
    }
    if (n < 0 && errno != EINTR) break;
  }
  if (on_wait_) on_wait_(false);
  return writable;
}

bool LoopbackStream::is_readable() const { return consumed_ < buffered_.size() || wait_readable(limits_.read_timeout); }

// Whether a write may be tried: write() itself keeps or waits.
bool LoopbackStream::is_writable() const { return !output_.pace.too_slow(Clock::now()); }

// Returns 0 at the client's end of stream and -1 on a time-out or error. One call never mixes
// buffered and fresh bytes, so it may return fewer than asked.
ssize_t LoopbackStream::read(char* ptr, size_t size) {
  if (consumed_ < buffered_.size()) {
    size_t n = std::min(size, buffered_.size() - consumed_);
    std::memcpy(ptr, buffered_.data() + consumed_, n);
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    if (!wait_readable(limits_.read_timeout)) return -1;
    ssize_t n = ::recv(fd_, ptr, size, MSG_DONTWAIT);
    if (n >= 0) return n;
    // Nothing there after all, or a signal: wait again, with read_by_ still bounding the whole.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

std::optional<std::size_t> LoopbackStream::send_what_goes(const char* data, std::size_t size) {
  std::optional<std::size_t> kept_sent = output_.kept.send_now(fd_);
  if (!kept_sent) return std::nullopt;
  output_.pace.sent(*kept_sent);
  // New bytes must not overtake kept ones, so none of `data` is tried yet.
  if (!output_.kept.empty()) return 0;
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::send(fd_, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return std::nullopt;
    }
  }
  output_.pace.sent(done);
  return done;
}

// Reports the full size once the bytes are sent or kept. If the socket takes 100 KiB of 300, the
// other 200 fit the default bound of 256 KiB and, budget permitting, the call returns at once.
// After -1 a part may already have gone out.
ssize_t LoopbackStream::write(const char* ptr, size_t size) {
  size_t done = 0;
  for (;;) {
    std::optional<std::size_t> sent = send_what_goes(ptr + done, size - done);
    if (!sent) return -1;
    done += *sent;
    if (done == size) return static_cast<ssize_t>(size);
    // The client is not taking more now: the rest is kept when it may be,
    // or waited for at the client's pace.
    output_.pace.refused(Clock::now());
    if (output_.kept.append(ptr + done, size - done)) return static_cast<ssize_t>(size);
    // True only means that the socket may have room: the loop goes back to sending, kept bytes
    // first.
    if (!wait_writable()) {
      cut_ = true;
      return -1;
    }
  }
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

#pragma once
// One accepted loopback connection as the HTTP library's stream: the bytes
// already read with the request head come first, then the socket, every
// read bounded by its time-out and all reads of one request by a deadline,
// so a client that sends its body a byte at a time cannot keep a worker
// either.
//
// Writes never wait for a client that has stopped reading while the rest of
// the answer fits in what may be kept (per connection and across the
// server): the bytes are kept, the worker goes on, and the connection front
// sends them as the client reads. A longer answer waits, at the client's
// pace: from the moment the socket first refuses bytes, each write time-out
// must carry a minimum of them, or the answer ends.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

struct StreamLimits {
  std::chrono::milliseconds read_timeout{5000};
  // The pace of a client that stops reading: each `write_timeout` of it
  // must take `min_send_bytes` (or the rest of the answer).
  std::chrono::milliseconds write_timeout{5000};
  std::size_t min_send_bytes = std::size_t{64} * 1024;
  // The most of one answer kept in memory for a client that is not reading.
  std::size_t max_kept_bytes = std::size_t{256} * 1024;
};

// The bytes that every connection of one server keeps for clients that are
// not reading, bounded as a whole.
class KeptBytesBudget {
 public:
  explicit KeptBytesBudget(std::size_t max) : max_(max) {}
  // Takes `n` bytes of the budget; false (and nothing taken) past its bound.
  bool take(std::size_t n);
  void give_back(std::size_t n) { used_.fetch_sub(n); }
  std::size_t in_use() const { return used_.load(); }

 private:
  std::atomic<std::size_t> used_{0};
  std::size_t max_;
};

// Bytes of an answer that the socket did not take yet, with their share of
// the budget, given back as they go.
class KeptOutput {
 public:
  KeptOutput() = default;
  KeptOutput(KeptBytesBudget* budget, std::size_t max_bytes) : budget_(budget), max_bytes_(max_bytes) {}
  ~KeptOutput() { clear(); }
  KeptOutput(KeptOutput&& other) noexcept;
  KeptOutput& operator=(KeptOutput&& other) noexcept;
  KeptOutput(const KeptOutput&) = delete;
  KeptOutput& operator=(const KeptOutput&) = delete;

  bool empty() const { return sent_ == bytes_.size(); }
  std::size_t size() const { return bytes_.size() - sent_; }
  // Keeps the bytes; false (nothing kept) past either bound.
  bool append(const char* data, std::size_t size);
  // Sends what the socket takes now: the count sent, or nothing when the
  // connection broke.
  std::optional<std::size_t> send_now(int fd);
  void clear();

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
  KeptBytesBudget* budget_ = nullptr;
  std::size_t max_bytes_ = 0;
};

// The minimum pace of a client that stops reading. A window opens when the
// socket first refuses bytes; it closes when `min_bytes` went within it or
// the answer was delivered whole, and a window that lasts past its length
// means the client is too slow. Brief catch-ups do not open a new window,
// so a client reading a little now and then cannot keep a connection.
class SendPace {
 public:
  using Clock = std::chrono::steady_clock;
  SendPace(std::chrono::milliseconds window, std::size_t min_bytes) : window_(window), min_bytes_(min_bytes) {}

  void refused(Clock::time_point now);
  void sent(std::size_t n);
  void delivered() { start_.reset(); }
  // When the open window ends, if one is open.
  std::optional<Clock::time_point> deadline() const;
  bool too_slow(Clock::time_point now) const { return start_ && now >= *start_ + window_; }

 private:
  std::chrono::milliseconds window_;
  std::size_t min_bytes_;
  std::optional<Clock::time_point> start_;
  std::size_t in_window_ = 0;
};

// What a connection sends beyond what the socket took: carried from the
// worker that wrote the answer to the front that finishes sending it.
struct ConnectionOutput {
  ConnectionOutput(KeptBytesBudget* budget, const StreamLimits& limits)
      : kept(budget, limits.max_kept_bytes), pace(limits.write_timeout, limits.min_send_bytes) {}
  KeptOutput kept;
  SendPace pace;
};

class LoopbackStream : public httplib::Stream {
 public:
  // Told true while a write waits for the client, false when it stops.
  using WaitHook = std::function<void(bool waiting)>;

  // `fd` stays owned by the caller, `output` too. `read_by` bounds every read.
  LoopbackStream(int fd, std::string buffered, StreamLimits limits, std::chrono::steady_clock::time_point read_by,
                 ConnectionOutput& output, WaitHook on_wait = {});

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

  // What was read with the head but not consumed (the next pipelined request).
  std::string take_unread();
  // Whether a write gave up on a client below the minimum pace.
  bool cut() const { return cut_; }

 private:
  // Waits for bytes within the time-out and the read deadline.
  bool wait_readable(std::chrono::milliseconds timeout) const;
  // Waits until the socket takes bytes, within the client's pace.
  bool wait_writable() const;
  // Sends kept bytes, then as much of `data` as the socket takes now: the
  // count of `data` sent, or nothing when the connection broke.
  std::optional<std::size_t> send_what_goes(const char* data, std::size_t size);

  int fd_;
  std::string buffered_;
  size_t consumed_ = 0;
  StreamLimits limits_;
  std::chrono::steady_clock::time_point read_by_;
  ConnectionOutput& output_;
  WaitHook on_wait_;
  bool cut_ = false;
};

}  // namespace vesk

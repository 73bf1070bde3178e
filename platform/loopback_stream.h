#pragma once
// One accepted loopback connection as the HTTP library's stream: the bytes
// already read with the request head come first, then the socket, every
// read and write bounded by its time-out and all reads of one request by a
// deadline, so a client that sends its body a byte at a time cannot keep a
// worker either.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace vesk {

struct StreamLimits {
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
};

class LoopbackStream : public httplib::Stream {
 public:
  // `fd` stays owned by the caller. `read_by` bounds every read.
  LoopbackStream(int fd, std::string buffered, StreamLimits limits, std::chrono::steady_clock::time_point read_by);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

  // What was read with the head but not consumed (the next pipelined request).
  std::string take_unread();

 private:
  // Waits for `events` within the time-out and the read deadline.
  bool wait_for(short events, std::chrono::milliseconds timeout, bool reading) const;

  int fd_;
  std::string buffered_;
  size_t consumed_ = 0;
  StreamLimits limits_;
  std::chrono::steady_clock::time_point read_by_;
};

}  // namespace vesk

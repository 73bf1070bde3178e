#pragma once
// Lines of a child's output pipe as they come, for runs that must act on
// each line at once (a batch's results, its block test) and must never wait
// on a pipe without end: a descendant that escaped a kill can keep a pipe
// open, so once the run is being stopped the reading gets a deadline.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

class PipeLines {
 public:
  using Clock = std::chrono::steady_clock;
  // Asked between reads (at least every `slice`): a time after which
  // reading stops, or nothing to read on until the end of the stream.
  using Deadline = std::function<std::optional<Clock::time_point>()>;

  explicit PipeLines(int fd, std::chrono::milliseconds slice = std::chrono::milliseconds(200))
      : fd_(fd), slice_(slice) {}

  // The next line without its end (LF, CR LF or CR), decoded as UTF-8 with
  // U+FFFD for invalid bytes; nothing at the end of the stream, after a read
  // error, or once the deadline has passed. A last line without a line end
  // is returned at the end of the stream.
  std::optional<std::string> next(const Deadline& deadline);

 private:
  std::optional<std::string> take_line(bool at_end);

  int fd_;
  std::chrono::milliseconds slice_;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace vesk

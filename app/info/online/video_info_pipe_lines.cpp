/*
 * Turns raw reads from a pipe into decoded lines. The reader alternates between cutting a line
 * from the buffer and polling for more bytes, so lines already buffered are returned before the
 * deadline is looked at.
 */
#include "app/info/online/video_info_pipe_lines.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/core/unicode_text.h"

namespace vesk {

// Removes one line and its end from the buffer. With at_end set, a final CR counts as a line end
// and leftover bytes count as a line.
std::optional<std::string> PipeLines::take_line(bool at_end) {
  size_t end = buffer_.find_first_of("\r\n");
  // A CR as the last byte read may be the first half of a CR LF.
  if (end == std::string::npos || (buffer_[end] == '\r' && end + 1 == buffer_.size() && !at_end)) {
    if (!at_end || buffer_.empty()) return std::nullopt;
    end = buffer_.size();
  }
  std::string line = utf8_with_replacement(std::string_view(buffer_).substr(0, end));
  size_t skip = end;
  if (skip < buffer_.size())
    skip += (buffer_[skip] == '\r' && skip + 1 < buffer_.size() && buffer_[skip + 1] == '\n') ? 2 : 1;
  buffer_.erase(0, skip);
  return line;
}

std::optional<std::string> PipeLines::next(const Deadline& deadline) {
  char chunk[65536];
  while (true) {
    if (auto line = take_line(ended_)) return line;
    if (ended_ || fd_ < 0) return std::nullopt;
    auto wait = slice_;
    if (auto until = deadline ? deadline() : std::nullopt) {
      auto now = Clock::now();
      if (now >= *until) return std::nullopt;
      // Rounded up, because a remainder under 1 ms would otherwise become a zero timeout and make
      // the loop spin.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*until - now));
    }
    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) {
      ended_ = true;
      continue;
    }
    if (ready <= 0) continue;
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) buffer_.append(chunk, static_cast<size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN)) ended_ = true;
  }
}

}  // namespace vesk

#pragma once
// The wait of a reader thread that holds many client sockets, each with a
// deadline: until one of them is ready, the thread's wake descriptor is
// written, or the nearest deadline passes (at most a second away, so that a
// stop is seen in time).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vesk {

// Fills `polled` with `wake_fd` first (drained when it was written), then
// `entry_of(record)` for each of `records` in order, and waits; `at_once`
// only looks. Each record has a steady-clock `deadline`. False when poll
// itself failed (an interruption is not a failure).
template <class Records, class EntryOf>
bool poll_until_deadline(int wake_fd, const Records& records, EntryOf entry_of, std::vector<pollfd>& polled,
                         bool at_once) {
  polled.assign(1, pollfd{wake_fd, POLLIN, 0});
  auto now = std::chrono::steady_clock::now();
  auto next = now + std::chrono::seconds(1);
  for (const auto& record : records) {
    polled.push_back(entry_of(record));
    next = std::min(next, record.deadline);
  }
  auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  int timeout = at_once ? 0 : static_cast<int>(std::max<long long>(0, wait_ms) + 1);
  int n = ::poll(polled.data(), polled.size(), timeout);
  if (n < 0 && errno != EINTR) return false;
  if (polled[0].revents & POLLIN) {
    std::uint64_t count = 0;
    (void)!::read(wake_fd, &count, sizeof count);
  }
  return true;
}

}  // namespace vesk

#pragma once
// Waits without a Qt loop: polls `done` every 20 ms until it holds or
// `timeout` has passed, with one last look at the end.
#include <chrono>
#include <functional>
#include <thread>

namespace vesk::test {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace vesk::test

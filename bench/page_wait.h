#pragma once
// What the benchmarks that drive the page in-process share: a setting read
// from the environment and a wait on the page's own state.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/core/json.h"
#include "platform/webview/web_window.h"

namespace vesk::bench {

// A positive whole number from the environment, else `fallback`.
inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// The value of `expression` once it is neither null nor false, polled every
// `poll_ms`; a page that never gets there ends the run.
inline Json wait_for(webview::WebWindow& w, const std::string& expression, int poll_ms = 2,
                     std::chrono::minutes limit = std::chrono::minutes(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Json v = w.evaluate_js(expression);
    if (!v.is_null() && v != false) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  throw std::runtime_error("the page did not answer: " + expression);
}

}  // namespace vesk::bench

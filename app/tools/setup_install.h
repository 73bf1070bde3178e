#pragma once
// The work behind the tool setup window, apart from the window itself: the
// install run that the page starts, the throttled progress pushes and the
// failure messages. The window layer supplies a SetupWindowLink.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/tools/tool_manifest.h"

namespace vesk {

// What the install needs of its window; both may be called from the install
// thread at any time, the window gone included.
class SetupWindowLink {
 public:
  virtual ~SetupWindowLink() = default;
  // Runs a script in the page; a failure (no window, script error) is ignored.
  virtual void eval_js(const std::string& code) = 0;
  // Closes the window, which ends its GUI loop.
  virtual void destroy() = 0;
};

// "progress(<done>,<total>)"
std::string progress_script(std::int64_t done, std::int64_t total);
// "fail(<msg as a JSON string literal>)"
std::string fail_script(const std::string& message);

// Pushes progress at most every 0.2 s while the total has not been reached,
// and every call from then on (every call when the total is 0). One per
// window, shared by its installs.
class ProgressThrottle {
 public:
  using Clock = std::function<double()>;  // seconds, monotonic
  ProgressThrottle(SetupWindowLink& window, Clock clock = nullptr);
  void operator()(std::int64_t done, std::int64_t total);

 private:
  SetupWindowLink& window_;
  Clock clock_;
  std::mutex mutex_;
  double last_ = 0.0;
};

// One install, as the window's start() runs it on its own thread: fetch the
// manifest, install with progress, then close the window; on a failure show
// its message ("server" for a failure without a cause, logged as "Linux
// binaries setup failed: ...").
void run_setup_install(SetupWindowLink& window, ProgressThrottle& progress, const ManifestRequest& manifest = {});

}  // namespace vesk

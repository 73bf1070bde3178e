#pragma once
// A page that records every script the backend runs in it, for tests of
// events without a window. Thread-safe; events can be waited for.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"

namespace vesk::test {

class RecordingPage : public PageChannel {
 public:
  Json evaluate_js(const std::string& script) override;

  // Every script, in order.
  std::vector<std::string> scripts() const;
  // The arguments of each "window.reactCallbacks?.<name>(...)" push, in order.
  std::vector<Json> events(const std::string& name) const;
  // The (name, arguments) of every react callback push, in order.
  std::vector<std::pair<std::string, Json>> all_events() const;
  // Waits until `pred` holds for the recorded scripts; false on time-out.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits for the count-th push of `name`.
  bool wait_for_event(const std::string& name, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void clear();

  // Called with each script before it is recorded (slow pages, failures).
  std::function<void(const std::string&)> on_script;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::string> scripts_;
};

// Splits "window.reactCallbacks?.<name>(<args>)" into its name and arguments.
std::optional<std::pair<std::string, Json>> parse_react_callback(const std::string& script);

}  // namespace vesk::test

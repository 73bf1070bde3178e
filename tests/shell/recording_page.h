#pragma once
// A page that records every script pushed to it, from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"

namespace vesk::test {

class RecordingPage : public PageChannel {
 public:
  Json evaluate_js(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    return Json();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> scripts_;
};

}  // namespace vesk::test

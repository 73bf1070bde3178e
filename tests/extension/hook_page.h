#pragma once
// A page for the extension's tests: answers each hook script with the value
// set for that hook (null when none: the page is not ready), "!!window.X"
// with whether X has an answer, and records every script.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"

namespace vesk::test {

class HookPage : public PageChannel {
 public:
  Json evaluate_js(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    if (script.starts_with("!!window.")) return answers_.contains(script.substr(9));
    if (!script.starts_with("window.")) return nullptr;
    std::string hook = script.substr(7, script.find(' ') - 7);
    auto it = answers_.find(hook);
    return it == answers_.end() ? Json(nullptr) : it->second;
  }
  void answer(const std::string& hook, Json value) {
    std::lock_guard lock(mutex_);
    answers_[hook] = std::move(value);
  }
  // No answers and no scripts: a page that has not loaded yet.
  void reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    scripts_.clear();
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Json> answers_;
  std::vector<std::string> scripts_;
};

}  // namespace vesk::test

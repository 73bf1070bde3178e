#pragma once
// The road from the backend into the page. The web-view layer's main window
// implements PageChannel; features push events through PageEvents, which is
// the `call_react_callback` channel of the command object.
#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/json.h"

namespace vesk {

struct PageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // Runs `script` in the page on the GUI thread and returns its value. Blocks
  // the caller until the page ran it. Throws PageError when the script throws,
  // the page did not load in time, the window is gone, the GUI loop has ended,
  // or when called on the GUI thread itself.
  virtual Json evaluate_js(const std::string& script) = 0;
};

class PageEvents {
 public:
  // The window is attached once it exists; until then pushes are dropped.
  void attach(PageChannel* window) { window_.store(window); }
  PageChannel* window() const { return window_.load(); }

  // Evaluates "window.reactCallbacks?.<name>(<args in page form>)". Never
  // throws: a failure prints "Error calling React callback <name>: <error>".
  void call_react_callback(std::string_view name, const std::vector<Json>& args = {}) const;

  // Evaluates a page expression directly (the page functions that are not
  // react callbacks). Throws PageError, including when there is no window.
  Json evaluate(const std::string& script) const;

 private:
  std::atomic<PageChannel*> window_{nullptr};
};

}  // namespace vesk

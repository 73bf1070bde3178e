/*
 * Builds scripts and runs them in the attached window. Pushed callbacks are dropped without a
 * window and their failures printed, while evaluate passes errors on to its caller.
 */
#include "app/core/page_channel.h"

#include <cstdio>

#include "app/core/json_forms.h"

namespace vesk {

void PageEvents::call_react_callback(std::string_view name, const std::vector<Json>& args) const {
  // Loaded once, so the null test and the call use the same pointer.
  PageChannel* window = window_.load();
  if (!window) return;
  try {
    std::string script = "window.reactCallbacks?.";
    script += name;
    script += '(';
    for (size_t i = 0; i < args.size(); ++i) {
      if (i) script += ", ";
      script += to_page_json(args[i]);
    }
    script += ')';
    window->evaluate_js(script);
  } catch (const std::exception& e) {
    std::printf("Error calling React callback %.*s: %s\n", static_cast<int>(name.size()), name.data(), e.what());
    std::fflush(stdout);
  }
}

Json PageEvents::evaluate(const std::string& script) const {
  PageChannel* window = window_.load();
  if (!window) throw PageError("no window");
  return window->evaluate_js(script);
}

}  // namespace vesk

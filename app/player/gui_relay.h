#pragma once
// Work of the video layer carried onto the GUI thread: run there at once
// when already on it, otherwise queued and awaited without a time limit; the
// work's failure is raised again in the caller. It fails fast, running
// nothing, while no GUI loop runs (before it starts or after it ended).
#include <functional>
#include <utility>

#include "platform/webview/gui_thread.h"

namespace vesk::player {

template <typename F>
auto on_gui(F fn) {
  using R = decltype(fn());
  return webview::call_on_gui<R>(std::function<R()>(std::move(fn)), true);
}

}  // namespace vesk::player

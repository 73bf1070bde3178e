#pragma once
// A block of window work that must react once to the first move or resize of
// a window: the full-screen switch places the video again as soon as the
// main window has really changed, before the window procedure answers.

#include <cstdint>
#include <functional>

namespace vesk::windows {

// Runs `block` on the calling thread and calls `on_change` once: at the first
// WM_WINDOWPOSCHANGED that the window `hwnd` receives on this thread while
// `block` runs (seen by a hook of the thread's window-procedure calls, before
// the window procedure), or after `block` when none came. Without
// `on_change` the block runs alone and nothing is installed. An exception of
// `block` reaches the caller (and `on_change` is then not called at the end);
// one of `on_change` inside the hook reaches the caller once `block` is done.
// One such block at a time per thread: a nested call throws std::logic_error.
// Off Windows no message comes, so `on_change` runs after `block`.
void with_window_change_hook(std::uintptr_t hwnd, const std::function<void()>& on_change,
                             const std::function<void()>& block);

}  // namespace vesk::windows

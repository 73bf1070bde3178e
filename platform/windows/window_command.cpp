/*
 * Sends a system command to a window through its message queue and reports the outcome as a value
 * rather than an exception. The result says whether the message was queued, not whether the window
 * has acted on it.
 */
#include "platform/windows/window_command.h"

#include <exception>
#include <sstream>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vesk::windows {

namespace {

#if defined(_WIN32)
using PostMessageFn = decltype(&::PostMessageW);
#else
using PostMessageFn = std::int32_t (*)(void*, unsigned, std::uintptr_t, std::intptr_t);
#endif

std::string hex(unsigned value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

}  // namespace

WindowCommandResult window_syscommand(std::uintptr_t hwnd, unsigned command,
                                      const std::function<void(const std::string&)>& log_error) {
  try {
    // Tested first because PostMessageW with a null window posts to the calling thread's own queue
    // and could report success.
    if (hwnd == 0) return {false, "Window not found"};
    // Looked up inside the try, so a failed lookup is logged and returned, then attempted again at
    // the next call.
    static const auto post_message = system_function<PostMessageFn>("user32", "PostMessageW");
#if defined(_WIN32)
    if (post_message(static_cast<HWND>(as_pointer(hwnd)), kWmSysCommand, command, 0) == 0) {
      return {false, "PostMessage failed"};
    }
#else
    if (post_message(as_pointer(hwnd), kWmSysCommand, command, 0) == 0) return {false, "PostMessage failed"};
#endif
    return {};
  } catch (const std::exception& e) {
    if (log_error) log_error("_window_syscommand(" + hex(command) + ") : " + e.what());
    return {false, e.what()};
  }
}

}  // namespace vesk::windows

#pragma once
// A stand-in for DwmSetWindowAttribute: records every call (from any
// thread) and answers what the test sets.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/windows/dwm_window.h"

namespace vesk::windows::test {

struct DwmCall {
  std::uintptr_t hwnd = 0;
  std::uint32_t attribute = 0;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  bool operator==(const DwmCall&) const = default;
};

struct FakeDwm {
  std::mutex lock;
  std::vector<DwmCall> calls;
  HResult answer = 0;

  static FakeDwm& instance() {
    static FakeDwm fake;
    return fake;
  }
  // Forgets the calls and answers S_OK again.
  static void reset(HResult answer = 0) {
    std::lock_guard guard(instance().lock);
    instance().calls.clear();
    instance().answer = answer;
  }
  static std::vector<DwmCall> taken() {
    std::lock_guard guard(instance().lock);
    return instance().calls;
  }
  static HResult VESK_COMCALL set(void* hwnd, std::uint32_t attribute, const void* value, std::uint32_t size) {
    std::lock_guard guard(instance().lock);
    instance().calls.push_back(
        {reinterpret_cast<std::uintptr_t>(hwnd), attribute, *static_cast<const std::uint32_t*>(value), size});
    return instance().answer;
  }
};

}  // namespace vesk::windows::test

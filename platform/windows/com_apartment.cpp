#include "platform/windows/com_apartment.h"

#include <cstdint>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"

namespace vesk::windows {

namespace {
using CoInitializeFn = HResult(VESK_COMCALL*)(void* reserved, std::uint32_t model);
using CoUninitializeFn = void(VESK_COMCALL*)();
}  // namespace

ThreadApartment::ThreadApartment() {
  static const auto initialize = system_function<CoInitializeFn>("ole32", "CoInitializeEx");
  constexpr std::uint32_t kApartmentThreaded = 0x2;  // COINIT_APARTMENTTHREADED
  // S_OK and S_FALSE take a reference to undo; RPC_E_CHANGED_MODE leaves the
  // thread in its multithreaded apartment, where the objects work too.
  owned_ = initialize(nullptr, kApartmentThreaded) >= 0;
}

ThreadApartment::~ThreadApartment() {
  if (!owned_) return;
  static const auto uninitialize = system_function<CoUninitializeFn>("ole32", "CoUninitialize");
  uninitialize();
}

}  // namespace vesk::windows

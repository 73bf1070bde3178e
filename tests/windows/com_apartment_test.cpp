// COM set up on a thread for the time of one call, and taken down only
// where the call set it up.
#include "platform/windows/com_apartment.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/windows/com_call.h"

#if defined(_WIN32)
#include <objbase.h>
#include <windows.h>
#endif

namespace vesk::windows {
namespace {

#if defined(_WIN32)
constexpr DWORD kNoCom = 0xFFFFFFFF;

// What CoInitializeEx answers on a thread after `before` set it up (or not)
// and one ThreadApartment came and went.
HRESULT after_one_call(DWORD before) {
  HRESULT answer = E_FAIL;
  std::thread([&] {
    const bool set_up = before != kNoCom && SUCCEEDED(CoInitializeEx(nullptr, before));
    { ThreadApartment apartment; }
    const DWORD model = before == kNoCom ? static_cast<DWORD>(COINIT_APARTMENTTHREADED) : before;
    answer = CoInitializeEx(nullptr, model);
    if (SUCCEEDED(answer)) CoUninitialize();
    if (set_up) CoUninitialize();
  }).join();
  return answer;
}

TEST(ComApartment, AThreadIsLeftAsTheCallFoundIt) {
  // A thread without COM has none again afterwards: a new set-up is the first.
  EXPECT_EQ(after_one_call(kNoCom), S_OK);
  // A thread in its own single-threaded apartment keeps it.
  EXPECT_EQ(after_one_call(COINIT_APARTMENTTHREADED), S_FALSE);
  // A thread of the multithreaded apartment stays in it.
  EXPECT_EQ(after_one_call(COINIT_MULTITHREADED), S_FALSE);
}
#else
TEST(ComApartment, NoComOffWindows) { EXPECT_THROW(ThreadApartment(), OsError); }
#endif

}  // namespace
}  // namespace vesk::windows

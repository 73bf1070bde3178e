// The shell hears that file associations changed: the arguments given to a
// stand-in and, under wine, a window registered with the real shell.
#include "platform/windows/shell_notify.h"

#include <gtest/gtest.h>

#include <vector>

#if defined(_WIN32)
#include <shlobj.h>

#include "test_window.h"
#endif

namespace vesk::windows {
namespace {

// Checks the association notice at both ends of the call. A recording function passed in place of
// the shell's stores its arguments in a shared list, which the test clears first and then
// compares. On Windows a second test calls the default route and waits for the real shell to post
// the event to a registered window.
struct Notified {
  std::int32_t event;
  std::uint32_t flags;
  const void* item1;
  const void* item2;
};
std::vector<Notified> notified;

void VESK_COMCALL record(std::int32_t event, std::uint32_t flags, const void* item1, const void* item2) {
  notified.push_back({event, flags, item1, item2});
}

TEST(ShellNotify, SendsAssociationsChangedWithoutItems) {
  notified.clear();
  EXPECT_TRUE(notify_shell_associations_changed(&record));
  ASSERT_EQ(notified.size(), 1U);
  // The value of SHCNE_ASSOCCHANGED, written out because shlobj.h is absent off Windows.
  EXPECT_EQ(notified[0].event, 0x08000000);
  EXPECT_EQ(notified[0].flags, 0U);
  EXPECT_EQ(notified[0].item1, nullptr);
  EXPECT_EQ(notified[0].item2, nullptr);
}

#if defined(_WIN32)

TEST(ShellNotify, AWindowRegisteredWithTheShellReceivesTheEvent) {
  constexpr UINT kChanged = WM_APP + 17;
  LONG received = 0;
  test::TestWindow window(L"VeskShellNotifyTest", [&](UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kChanged) return false;
    PIDLIST_ABSOLUTE* items = nullptr;
    LONG event = 0;
    // With SHCNRF_NewDelivery the message carries a shared memory handle and a process id, so the
    // event can be read only between lock and unlock.
    HANDLE lock =
        SHChangeNotification_Lock(reinterpret_cast<HANDLE>(wparam), static_cast<DWORD>(lparam), &items, &event);
    if (lock != nullptr) {
      // Collected with OR, so a further event cannot wipe out one already seen.
      received |= event;
      SHChangeNotification_Unlock(lock);
    }
    return true;
  });
  ASSERT_NE(window.hwnd(), nullptr) << "no window: the prefix needs the null display driver";
  // A null item list stands for the desktop, the root of the shell's tree, and TRUE includes all
  // below it.
  SHChangeNotifyEntry everything{nullptr, TRUE};
  ULONG registration =
      SHChangeNotifyRegister(window.hwnd(), SHCNRF_ShellLevel | SHCNRF_InterruptLevel | SHCNRF_NewDelivery,
                             SHCNE_ASSOCCHANGED, kChanged, 1, &everything);
  ASSERT_NE(registration, 0U);
  EXPECT_TRUE(notify_shell_associations_changed());
  // The notice arrives as a window message, so messages must be pumped before it can be seen.
  EXPECT_TRUE(test::TestWindow::pump([&] { return (received & SHCNE_ASSOCCHANGED) != 0; }));
  SHChangeNotifyDeregister(registration);
}

#else

TEST(ShellNotify, ReachesNoShellOffWindows) { EXPECT_FALSE(notify_shell_associations_changed()); }

#endif

}  // namespace
}  // namespace vesk::windows

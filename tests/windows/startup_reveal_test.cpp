// The main window cloaked until the page's first render, or the delay.
#include "platform/windows/startup_reveal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/fake_dwm.h"

#if defined(_WIN32)
#include "tests/windows/test_window.h"
#endif

namespace vesk::windows {
namespace {

using namespace std::chrono_literals;
using test::DwmCall;
using test::FakeDwm;

// Checks when the main window is cloaked and when it is shown again. StartupReveal is given a log,
// a setter and a delay; the fake setter records its calls in a list shared by the tests, so those
// that use it reset it first. Delays of a few milliseconds let the timer act, while ten minutes
// keeps it out of the way. The expected calls are compared whole and in order, so an extra uncloak
// fails a test as surely as a missing one.
constexpr std::uintptr_t kWindow = 0x7A10;
// The last two numbers are the attribute's value, 1 to cloak and 0 to uncloak, and its size, the
// four bytes of a BOOL.
constexpr DwmCall kCloaked{kWindow, kDwmwaCloak, 1, 4};
constexpr DwmCall kUncloaked{kWindow, kDwmwaCloak, 0, 4};

// Collects log lines under a mutex, as the reveal may log from its timer's thread. The function
// from log() keeps a pointer to this object, so a Lines must be declared before the StartupReveal
// that uses it and outlive it.
struct Lines {
  std::mutex lock;
  std::vector<std::string> lines;
  StartupReveal::Log log() {
    return [this](const std::string& line) {
      std::lock_guard guard(lock);
      lines.push_back(line);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(lock);
    return lines;
  }
};

// The timer's uncloak happens on another thread, so the test polls for it; the ten seconds only
// bound a failure.
bool wait_for_calls(std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (FakeDwm::taken().size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(StartupReveal, ThePagesFirstRenderLiftsTheCloakOnce) {
  FakeDwm::reset();
  Lines log;
  // With ten minutes on the timer, the uncloak below can come only from reveal().
  StartupReveal reveal(log.log(), &FakeDwm::set, 10min);
  EXPECT_FALSE(reveal.reveal());  // nothing cloaked yet
  EXPECT_TRUE(reveal.cloak_until_ready(kWindow));
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{kCloaked}));
  EXPECT_TRUE(reveal.reveal());
  EXPECT_FALSE(reveal.reveal());
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{kCloaked, kUncloaked}));
  EXPECT_TRUE(log.taken().empty());
}

TEST(StartupReveal, ThePageThatNeverReportsIsRevealedAfterTheDelay) {
  FakeDwm::reset();
  Lines log;
  StartupReveal reveal(log.log(), &FakeDwm::set, 30ms);
  EXPECT_TRUE(reveal.cloak_until_ready(kWindow));
  // The first call is the cloak, the second the timer's uncloak.
  ASSERT_TRUE(wait_for_calls(2));
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{kCloaked, kUncloaked}));
  EXPECT_FALSE(reveal.reveal());  // the page's late report changes nothing
  EXPECT_EQ(FakeDwm::taken().size(), 2u);
}

TEST(StartupReveal, ARevealBeforeTheDelayLeavesTheTimerNothingToDo) {
  FakeDwm::reset();
  StartupReveal reveal({}, &FakeDwm::set, 40ms);
  EXPECT_TRUE(reveal.cloak_until_ready(kWindow));
  EXPECT_TRUE(reveal.reveal());
  // Twice the delay, so a timer still armed would have added a third call by now.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{kCloaked, kUncloaked}));
}

TEST(StartupReveal, FailuresAreLoggedAndLeaveTheWindowAsItIs) {
  Lines log;
  {
    // From here the fake setter answers with this failure.
    FakeDwm::reset(static_cast<HResult>(0x80070005));  // E_ACCESSDENIED
    StartupReveal reveal(log.log(), &FakeDwm::set, 10ms);
    EXPECT_FALSE(reveal.cloak_until_ready(kWindow));
    EXPECT_FALSE(reveal.cloak_before_show(kWindow));
    EXPECT_FALSE(reveal.cloak_until_ready(0));
    std::this_thread::sleep_for(25ms);
    EXPECT_FALSE(reveal.reveal());  // nothing was kept, no timer uncloaks
  }
  // Two calls for three attempts: window 0 is turned down before the setter is reached, yet it
  // still gets its log line below.
  EXPECT_EQ(FakeDwm::taken().size(), 2u);
  EXPECT_EQ(log.taken(), (std::vector<std::string>{
                             "_cloak_until_ready failed: DwmSetWindowAttribute : 0x80070005",
                             "_cloak_main_before_show failed: DwmSetWindowAttribute : 0x80070005",
                             "_cloak_until_ready failed: no window",
                         }));
  FakeDwm::reset();
}

TEST(StartupReveal, TheLongestWaitIsFourSeconds) { EXPECT_EQ(kRevealDelay, 4000ms); }

TEST(StartupReveal, ASecondCloakReplacesTheFirstAndItsTimer) {
  FakeDwm::reset();
  constexpr std::uintptr_t kSecond = 0x7A20;
  StartupReveal reveal({}, &FakeDwm::set, 10min);
  EXPECT_TRUE(reveal.cloak_until_ready(kWindow));
  EXPECT_TRUE(reveal.cloak_until_ready(kSecond));
  // Lifts the cloak of the second window alone. The first stays cloaked, so the calls are 0x7A10
  // on, 0x7A20 on, 0x7A20 off.
  EXPECT_TRUE(reveal.reveal());
  EXPECT_FALSE(reveal.reveal());
  EXPECT_EQ(FakeDwm::taken(),
            (std::vector<DwmCall>{kCloaked, {kSecond, kDwmwaCloak, 1, 4}, {kSecond, kDwmwaCloak, 0, 4}}));
}

TEST(StartupReveal, ATrayStartCloaksWithoutKeepingTheWindow) {
  FakeDwm::reset();
  StartupReveal reveal({}, &FakeDwm::set, 10min);
  EXPECT_TRUE(reveal.cloak_before_show(kWindow));
  // cloak_before_show sets the attribute but remembers no window, so there is nothing here to
  // reveal.
  EXPECT_FALSE(reveal.reveal());
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{kCloaked}));
}

TEST(StartupReveal, GoingAwayStopsTheTimerWithoutARevealOrAWait) {
  FakeDwm::reset();
  const auto start = std::chrono::steady_clock::now();
  {
    StartupReveal reveal({}, &FakeDwm::set, 10min);
    EXPECT_TRUE(reveal.cloak_until_ready(kWindow));
    std::this_thread::sleep_for(20ms);  // the timer is waiting by now
  }
  // Destruction has to wake the waiting timer; sitting out the delay would take ten minutes. Five
  // seconds leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(FakeDwm::taken(), (std::vector<DwmCall>{kCloaked}));
}

#if defined(_WIN32)
TEST(StartupReveal, TheWindowManagerCloaksAndUncloaksAWindow) {
  test::TestWindow window(L"VeskStartupRevealTest", [](UINT, WPARAM, LPARAM) { return false; });
  ASSERT_NE(window.hwnd(), nullptr);
  Lines log;
  // A null setter selects the real DwmSetWindowAttribute.
  StartupReveal reveal(log.log(), nullptr, 10min);
  EXPECT_TRUE(reveal.cloak_until_ready(reinterpret_cast<std::uintptr_t>(window.hwnd())));
  EXPECT_TRUE(reveal.reveal());
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(log.taken().empty()) << log.taken().front();
}
#else
TEST(StartupReveal, NoWindowManagerOffWindows) {
  Lines log;
  StartupReveal reveal(log.log(), nullptr, 10min);
  EXPECT_FALSE(reveal.cloak_until_ready(kWindow));
  ASSERT_EQ(log.taken().size(), 1u);
  EXPECT_EQ(log.taken()[0], "_cloak_until_ready failed: dwmapi.DwmSetWindowAttribute exists only on Windows");
}
#endif

}  // namespace
}  // namespace vesk::windows

// The task-bar button: its flash and its progress.
#include "platform/windows/taskbar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#if defined(_WIN32)
#include "tests/windows/test_window.h"
#endif

namespace vesk::windows {
namespace {

// No window has to exist behind this number, because the fakes merely print or compare it. In the
// recorded calls it appears in decimal, as 16962.
constexpr std::uintptr_t kWindow = 0x4242;

// A stand-in for the task bar's list object: the three methods the layer
// calls at their slots, each recorded.
struct FakeTaskbarList {
  // This must stay the first member. A COM caller takes the first pointer of the object as its
  // method table, so the fake is called through it like a real object.
  void* const* table = nullptr;
  std::vector<std::string> calls;
  // A created object is handed over with one reference, which the code under test owns and has to
  // give back.
  int refs = 1;
  // The three answers let a test fail one chosen step while the others succeed with 0.
  HResult init_answer = 0;
  HResult value_answer = 0;
  HResult state_answer = 0;
};

FakeTaskbarList* fake(void* p) { return static_cast<FakeTaskbarList*>(p); }
std::uint32_t VESK_COMCALL fake_release(void* p) {
  fake(p)->calls.push_back("Release");
  return static_cast<std::uint32_t>(--fake(p)->refs);
}
HResult VESK_COMCALL fake_init(void* p) {
  fake(p)->calls.push_back("HrInit");
  return fake(p)->init_answer;
}
HResult VESK_COMCALL fake_value(void* p, void* hwnd, std::uint64_t done, std::uint64_t total) {
  fake(p)->calls.push_back("SetProgressValue(" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) + "," +
                           std::to_string(done) + "," + std::to_string(total) + ")");
  return fake(p)->value_answer;
}
HResult VESK_COMCALL fake_state(void* p, void* hwnd, std::uint32_t flag) {
  fake(p)->calls.push_back("SetProgressState(" + std::to_string(reinterpret_cast<std::uintptr_t>(hwnd)) + "," +
                           std::to_string(flag) + ")");
  return fake(p)->state_answer;
}
// Fills the slots that should stay untouched. A call through a wrong slot then leaves an entry in
// the list of calls instead of jumping through a null pointer.
HResult VESK_COMCALL fake_unexpected(void* p) {
  fake(p)->calls.push_back("<unexpected slot>");
  return -1;
}

void* const* fake_table() {
  static void* table[12];
  // Every slot gets the filler first and the four known ones are replaced afterwards. In the other
  // order the filler would wipe them out.
  for (void*& method : table) method = reinterpret_cast<void*>(&fake_unexpected);
  table[slot::kRelease] = reinterpret_cast<void*>(&fake_release);
  table[slot::kTaskbarHrInit] = reinterpret_cast<void*>(&fake_init);
  table[slot::kTaskbarSetProgressValue] = reinterpret_cast<void*>(&fake_value);
  table[slot::kTaskbarSetProgressState] = reinterpret_cast<void*>(&fake_state);
  return table;
}

// What the stand-in CoCreateInstance was asked and gives.
struct Creation {
  FakeTaskbarList list;
  HResult answer = 0;
  int made = 0;
  bool right_ids = false;
};
// A global, because fake_create must have the plain signature of CoCreateInstance and so has no
// parameter through which a test could pass its own state.
Creation* creation = nullptr;

HResult VESK_COMCALL fake_create(const Guid* clsid, void* outer, std::uint32_t context, const Guid* iid,
                                 void** object) {
  ++creation->made;
  const Guid list = parse_guid(kClsidTaskbarList);
  const Guid list3 = parse_guid(kIidTaskbarList3);
  // The ids are compared by their first field alone. A mismatch is recorded and not refused, and
  // the test checks the flag afterwards.
  creation->right_ids = outer == nullptr && context == 1 && clsid->data1 == list.data1 && iid->data1 == list3.data1;
  // A negative answer is a failure, and the caller's pointer is then left as it was.
  if (creation->answer < 0) return creation->answer;
  *object = &creation->list;
  return 0;
}

// Points the global at a fresh Creation for the length of one scope, so calls and reference counts
// do not carry over from one case to the next. It has to outlive the call under test.
struct ScopedCreation {
  Creation made;
  ScopedCreation() {
    made.list.table = fake_table();
    creation = &made;
  }
  ~ScopedCreation() { creation = nullptr; }
};

TEST(Taskbar, StateNames) {
  EXPECT_EQ(taskbar_state("normal"), 2u);
  EXPECT_EQ(taskbar_state("paused"), 8u);
  EXPECT_EQ(taskbar_state("error"), 4u);
  EXPECT_EQ(taskbar_state("indeterminate"), 1u);
  EXPECT_EQ(taskbar_state("none"), 0u);
  // Names are matched with their letter case, so a capital N makes the name unknown.
  EXPECT_EQ(taskbar_state("Normal"), std::nullopt);
  EXPECT_EQ(taskbar_state(""), std::nullopt);
}

TEST(Taskbar, ProgressSetsTheValueThenTheStateOnTheWindowsButton) {
  struct Case {
    double progress;
    const char* state;
    std::vector<std::string> calls;
  };
  const std::string value = "SetProgressValue(" + std::to_string(kWindow) + ",";
  const std::string state = "SetProgressState(" + std::to_string(kWindow) + ",";
  // Progress is sent in thousandths: 0.1234 becomes 123 of 1000. 1.7 is held at 1000, and both
  // -0.2 and NaN give 0. The states indeterminate and none carry no amount, so SetProgressValue is
  // left out for them.
  const std::vector<Case> cases = {
      {0.5, "normal", {"HrInit", value + "500,1000)", state + "2)", "Release"}},
      {0.1234, "paused", {"HrInit", value + "123,1000)", state + "8)", "Release"}},
      {1.7, "error", {"HrInit", value + "1000,1000)", state + "4)", "Release"}},
      {-0.2, "normal", {"HrInit", value + "0,1000)", state + "2)", "Release"}},
      {std::numeric_limits<double>::quiet_NaN(), "normal", {"HrInit", value + "0,1000)", state + "2)", "Release"}},
      {0.5, "indeterminate", {"HrInit", state + "1)", "Release"}},
      {0.5, "none", {"HrInit", state + "0)", "Release"}},
  };
  for (const Case& c : cases) {
    ScopedCreation scoped;
    TaskbarResult r = set_taskbar_progress(kWindow, c.progress, c.state, &fake_create);
    EXPECT_TRUE(r.ok) << c.state << " " << r.error;
    EXPECT_TRUE(scoped.made.right_ids);
    EXPECT_EQ(scoped.made.list.calls, c.calls) << c.state << " " << c.progress;
    // The one reference given at creation was released exactly once. A leak would leave 1 and a
    // double release -1.
    EXPECT_EQ(scoped.made.list.refs, 0);
  }
}

TEST(Taskbar, RefusalsAreAnsweredWithTheFailingCall) {
  {
    ScopedCreation scoped;
    TaskbarResult r = set_taskbar_progress(kWindow, 0.5, "busy", &fake_create);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Unknown progress state: busy");
    // The state name is checked before anything is created, so a bad name costs no COM call. The
    // same holds for the zero window below.
    EXPECT_EQ(scoped.made.made, 0);
    r = set_taskbar_progress(0, 0.5, "normal", &fake_create);
    EXPECT_EQ(r.error, "Window not found");
    EXPECT_EQ(scoped.made.made, 0);
  }
  {
    ScopedCreation scoped;
    // The cast turns the top bit into the sign, which makes the code negative and therefore a
    // failure. The message shows it in hexadecimal again.
    scoped.made.answer = static_cast<HResult>(0x80040154);  // REGDB_E_CLASSNOTREG
    TaskbarResult r = set_taskbar_progress(kWindow, 0.5, "normal", &fake_create);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "CoCreateInstance : 0x80040154");
  }
  {
    ScopedCreation scoped;
    scoped.made.list.init_answer = static_cast<HResult>(0x80004005);
    TaskbarResult r = set_taskbar_progress(kWindow, 0.5, "normal", &fake_create);
    EXPECT_EQ(r.error, "HrInit : 0x80004005");
    // After a failed HrInit no progress call may follow, but the object already exists and must
    // still be released.
    EXPECT_EQ(scoped.made.list.calls, (std::vector<std::string>{"HrInit", "Release"}));
  }
  {
    ScopedCreation scoped;
    scoped.made.list.value_answer = static_cast<HResult>(0x80070057);
    TaskbarResult r = set_taskbar_progress(kWindow, 0.5, "paused", &fake_create);
    EXPECT_EQ(r.error, "SetProgressValue : 0x80070057");
    EXPECT_EQ(scoped.made.list.refs, 0);
  }
  {
    ScopedCreation scoped;
    scoped.made.list.state_answer = static_cast<HResult>(0x80070578);  // ERROR_INVALID_WINDOW_HANDLE
    // With none there is no SetProgressValue, so SetProgressState is the first progress call and
    // the one whose failure is reported.
    TaskbarResult r = set_taskbar_progress(kWindow, 0.5, "none", &fake_create);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "SetProgressState : 0x80070578");
  }
}

FlashInfo flashed;
int flashes = 0;
ComBool VESK_COMCALL fake_flash(const FlashInfo* info) {
  // The structure is copied because it belongs to the caller and may be gone once the call
  // returns.
  flashed = *info;
  ++flashes;
  return 1;  // the former state, not a failure
}

TEST(Taskbar, TheFlashLastsUntilTheWindowComesToTheFront) {
  // The counter is a global, so it starts from zero here whatever ran before.
  flashes = 0;
  TaskbarResult r = flash_taskbar_icon(kWindow, &fake_flash);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(flashes, 1);
  EXPECT_EQ(flashed.size, sizeof(FlashInfo));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(flashed.hwnd), kWindow);
  // 14 is 2 | 12.
  EXPECT_EQ(flashed.flags, 14u);  // FLASHW_TRAY | FLASHW_TIMERNOFG
  EXPECT_EQ(flashed.count, 0u);
  EXPECT_EQ(flashed.timeout, 0u);
  r = flash_taskbar_icon(0, &fake_flash);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Window not found");
  // Still one flash: the zero window was refused before the system call was reached.
  EXPECT_EQ(flashes, 1);
}

#if defined(_WIN32)
TEST(Taskbar, TheSystemsTaskbarTakesTheFlashAndTheProgress) {
  // The handler answers false to every message, which leaves them all to the default window
  // procedure.
  test::TestWindow window(L"VeskTaskbarTest", [](UINT, WPARAM, LPARAM) { return false; });
  ASSERT_NE(window.hwnd(), nullptr);
  const auto hwnd = reinterpret_cast<std::uintptr_t>(window.hwnd());
  TaskbarResult r = flash_taskbar_icon(hwnd);
  EXPECT_TRUE(r.ok) << r.error;
  for (const char* state : {"normal", "paused", "indeterminate", "none"}) {
    r = set_taskbar_progress(hwnd, 0.25, state);
    EXPECT_TRUE(r.ok) << state << ": " << r.error;
  }
}
#else
// Without an injected function the real one would be needed. Off Windows the call fails with an
// error that names the library and the function.
TEST(Taskbar, NoTaskbarOffWindows) {
  TaskbarResult r = flash_taskbar_icon(kWindow);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "user32.FlashWindowEx exists only on Windows");
  r = set_taskbar_progress(kWindow, 0.5, "normal");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "ole32.CoCreateInstance exists only on Windows");
}
#endif

}  // namespace
}  // namespace vesk::windows

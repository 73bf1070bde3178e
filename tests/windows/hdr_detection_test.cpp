/*
 * Runs screen_is_hdr against a table of five fake user32 functions, so monitors, refusals and HDR
 * states can be set without a display. The fakes answer from the FakeDisplays that displays()
 * points to, which the fixture sets before a test and clears after it. A window leads to a
 * monitor, its GDI name to the active path with that source name, and the path's target to the
 * colour state. Ids tie the steps together: path i has source 100 + i and target 200 + i, so
 * colour_asked_for shows which path was questioned. The last tests cover the real user32 lookup
 * and the UTF-16 conversions.
 */
#include "platform/windows/hdr_detection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/windows/utf16.h"

namespace vesk::windows {
namespace {

// The display configuration the fake user32 answers from.
struct FakePath {
  std::u16string source_name;  // the GDI name of the path's source
  // Bit 0 says that advanced colour is supported and bit 1 that it is on: 1 is supported but off,
  // 2 and 3 count as on.
  std::uint32_t colour_value = 0;
  bool source_refused = false;
  bool colour_refused = false;
};

struct FakeDisplays {
  bool has_monitor = true;
  bool info_refused = false;
  std::u16string monitor = u"\\\\.\\DISPLAY2";
  bool sizes_refused = false;
  bool query_refused = false;
  std::vector<FakePath> paths;
  std::vector<std::uint32_t> colour_asked_for;  // target ids of the colour requests
  std::uint32_t cb_size_seen = 0;
};

// The fakes are plain function pointers and cannot capture the fixture, so they reach its state
// through this pointer. It is thread_local: a detection run on another thread would find null.
FakeDisplays*& displays() {
  static thread_local FakeDisplays* current = nullptr;
  return current;
}

void* VESK_WINAPI monitor_from_window(void* hwnd, std::uint32_t flags) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(hwnd), 0x42u);
  EXPECT_EQ(flags, kMonitorDefaultToNearest);
  // 0x1000 only has to be non-null; get_monitor_info ignores the handle.
  return displays()->has_monitor ? reinterpret_cast<void*>(0x1000) : nullptr;
}
std::int32_t VESK_WINAPI get_monitor_info(void*, MonitorInfoExW* info) {
  displays()->cb_size_seen = info->cb_size;
  if (displays()->info_refused) return 0;
  // No terminator is written, so the name ends correctly only if the caller zeroed the structure.
  std::copy(displays()->monitor.begin(), displays()->monitor.end(), info->sz_device);
  return 1;
}
std::int32_t VESK_WINAPI buffer_sizes(std::uint32_t flags, std::uint32_t* paths, std::uint32_t* modes) {
  EXPECT_EQ(flags, kQdcOnlyActivePaths);
  *paths = static_cast<std::uint32_t>(displays()->paths.size());
  *modes = 2 * *paths;
  // The counts are filled in even on a refusal, so only the return code tells the caller to stop.
  return displays()->sizes_refused ? 87 : 0;
}
std::int32_t VESK_WINAPI query_config(std::uint32_t flags, std::uint32_t* path_count, DisplayConfigPathInfo* paths,
                                      std::uint32_t* mode_count, DisplayConfigModeInfo* modes, void* topology) {
  EXPECT_EQ(flags, kQdcOnlyActivePaths);
  EXPECT_EQ(topology, nullptr);
  EXPECT_NE(modes, nullptr);
  if (displays()->query_refused) return 122;  // ERROR_INSUFFICIENT_BUFFER
  // The caller must pass on the counts from buffer_sizes: two paths come with four modes.
  EXPECT_EQ(*path_count, displays()->paths.size());
  EXPECT_EQ(*mode_count, 2 * displays()->paths.size());
  for (std::uint32_t i = 0; i < *path_count; ++i) {
    paths[i].source_info.id = 100 + i;
    paths[i].target_info.id = 200 + i;
  }
  return 0;
}
std::int32_t VESK_WINAPI device_info(DisplayConfigDeviceInfoHeader* request) {
  // Both request structures begin with this header, so its type decides which one the pointer is
  // cast to.
  if (request->type == kDeviceInfoGetSourceName) {
    // A 20-byte header and 32 UTF-16 units of 2 bytes make 84. The colour request below is the
    // same header and three 4-byte fields, 32.
    EXPECT_EQ(request->size, 84u);
    const FakePath& path = displays()->paths.at(request->id - 100);
    if (path.source_refused) return 31;
    auto* name = reinterpret_cast<DisplayConfigSourceDeviceName*>(request);
    std::copy(path.source_name.begin(), path.source_name.end(), name->view_gdi_device_name);
    return 0;
  }
  EXPECT_EQ(request->type, kDeviceInfoGetAdvancedColorInfo);
  EXPECT_EQ(request->size, 32u);
  // Recorded before the refusal, so a refused request still counts as asked.
  displays()->colour_asked_for.push_back(request->id);
  const FakePath& path = displays()->paths.at(request->id - 200);
  if (path.colour_refused) return 50;
  reinterpret_cast<DisplayConfigGetAdvancedColorInfo*>(request)->value = path.colour_value;
  return 0;
}

const User32Display kFakeUser32{monitor_from_window, get_monitor_info, buffer_sizes, query_config, device_info};

class HdrDetection : public ::testing::Test {
 protected:
  void SetUp() override { displays() = &screens; }
  void TearDown() override { displays() = nullptr; }
  HdrAnswer detect() {
    return screen_is_hdr(
        0x42, []() -> const User32Display& { return kFakeUser32; },
        [this](const std::string& line) { warnings.push_back(line); });
  }
  FakeDisplays screens;
  std::vector<std::string> warnings;
};

TEST_F(HdrDetection, AnswersFromTheWindowsOwnMonitor) {
  struct Case {
    const char* what;
    std::vector<FakePath> paths;
    bool enabled;
    std::vector<std::uint32_t> asked;
  };
  // In the row with the other monitor in HDR, DISPLAY1 is path 0 and DISPLAY2 path 1, so only
  // target 201 may be asked. The optional third and fourth fields of a path are source_refused and
  // colour_refused.
  const std::vector<Case> cases = {
      {"HDR on", {{u"\\\\.\\DISPLAY2", 3}}, true, {200}},
      {"HDR supported but off", {{u"\\\\.\\DISPLAY2", 1}}, false, {200}},
      {"other monitor in HDR", {{u"\\\\.\\DISPLAY1", 2}, {u"\\\\.\\DISPLAY2", 0}}, false, {201}},
      {"cloned source: the first match decides", {{u"\\\\.\\DISPLAY2", 2}, {u"\\\\.\\DISPLAY2", 0}}, true, {200}},
      {"refused source name is skipped", {{u"\\\\.\\DISPLAY2", 0, true}, {u"\\\\.\\DISPLAY2", 2}}, true, {201}},
      {"names compare with letter case", {{u"\\\\.\\display2", 2}}, false, {}},
      {"no path of the monitor", {{u"\\\\.\\DISPLAY1", 2}}, false, {}},
      {"colour request refused", {{u"\\\\.\\DISPLAY2", 2, false, true}}, false, {200}},
  };
  for (const Case& c : cases) {
    screens.paths = c.paths;
    // The requests pile up over calls, so each case starts from an empty list.
    screens.colour_asked_for.clear();
    HdrAnswer answer = detect();
    EXPECT_EQ(answer.enabled, c.enabled) << c.what;
    EXPECT_EQ(answer.monitor, "\\\\.\\DISPLAY2") << c.what;
    EXPECT_EQ(screens.colour_asked_for, c.asked) << c.what;
  }
  // The 40 bytes of MONITORINFO and a 64-byte device name; the system tells the extended structure
  // by this size.
  EXPECT_EQ(screens.cb_size_seen, 104u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(HdrDetection, RefusalsAnswerSdr) {
  // HDR is on at the start, so a false answer below can only come from the refusal.
  screens.paths = {{u"\\\\.\\DISPLAY2", 2}};
  struct Case {
    const char* what;
    bool FakeDisplays::*flag;
    // The name survives refusals that come after the monitor was identified; before that it is
    // "?".
    std::string monitor;
  };
  for (const Case& c : {Case{"size query refused", &FakeDisplays::sizes_refused, "\\\\.\\DISPLAY2"},
                        Case{"configuration changed meanwhile", &FakeDisplays::query_refused, "\\\\.\\DISPLAY2"},
                        Case{"monitor information refused", &FakeDisplays::info_refused, "?"}}) {
    // The flag is set on the shared fixture, so the copy is put back before the next case.
    FakeDisplays saved = screens;
    screens.*c.flag = true;
    HdrAnswer answer = detect();
    EXPECT_FALSE(answer.enabled) << c.what;
    EXPECT_EQ(answer.monitor, c.monitor) << c.what;
    screens = saved;
  }
  screens.has_monitor = false;
  EXPECT_EQ(detect().monitor, "?");
  EXPECT_TRUE(warnings.empty());
}

TEST_F(HdrDetection, MissingUser32AnswersSdrWithOneWarning) {
  // The table is fetched through a callable, so a failed lookup is caught inside the detection and
  // becomes a warning. The refusals above give none.
  HdrAnswer answer = screen_is_hdr(
      0x42, []() -> const User32Display& { throw std::runtime_error("user32 has no QueryDisplayConfig"); },
      [this](const std::string& line) { warnings.push_back(line); });
  EXPECT_FALSE(answer.enabled);
  EXPECT_EQ(answer.monitor, "?");
  EXPECT_EQ(warnings, std::vector<std::string>{"detection HDR ecran : user32 has no QueryDisplayConfig"});
}

TEST(HdrSystem, User32IsReachableOnlyOnWindows) {
#if defined(_WIN32)
  EXPECT_NO_THROW(system_user32_display());
#else
  EXPECT_THROW(system_user32_display(), std::runtime_error);
#endif
}

TEST(Utf16, ConvertsBothWays) {
  // 0xD83D and 0xDE00 are the surrogate pair of U+1F600. The zero ends the text before the given
  // length of 6, so the y is dropped.
  const char16_t name[6] = {u'\u00e9', 0xD83D, 0xDE00, u'x', 0, u'y'};
  EXPECT_EQ(from_utf16(name, 6), "\u00e9\U0001F600x");
  // A high surrogate without its partner becomes U+FFFD, and the unit after it is kept.
  const char16_t lone[2] = {0xD800, u'a'};
  EXPECT_EQ(from_utf16(lone, 2), "\uFFFDa");
  EXPECT_EQ(to_utf16("a\u00e9\U0001F600"), std::u16string(u"a\u00e9\U0001F600"));
}

}  // namespace
}  // namespace vesk::windows

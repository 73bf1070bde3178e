/*
 * Checks how the installed WebView2 version is found and what happens when there is none, with no
 * real registry, message box or browser. reader_of builds a registry out of a map and can record
 * each lookup; box_answering builds a message box that gives a fixed answer and notes its
 * arguments in a Shown. The tests pass these fakes to webview2_version and
 * warn_if_webview2_missing, whose true result means the program should quit.
 */
#include "platform/windows/webview_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <tuple>

namespace vesk::windows {
namespace {

using Place = std::tuple<std::string, std::string, std::string>;

const std::string kGuid(kWebview2Guid);
const Place kWow{"HKEY_LOCAL_MACHINE", "SOFTWARE\\WOW6432Node" + kGuid, "pv"};
const Place kMachine{"HKEY_LOCAL_MACHINE", "SOFTWARE" + kGuid, "pv"};
// The map compares strings exactly, so "Software" here and "SOFTWARE" above pin the spelling that
// the lookup must use.
const Place kUser{"HKEY_CURRENT_USER", "Software" + kGuid, "pv"};

// The reader owns its map, but asked is only borrowed and must outlive it. A place is recorded
// before the search, so misses are listed too.
RegistryReader reader_of(std::map<Place, std::string> values, std::vector<Place>* asked = nullptr) {
  return [values = std::move(values), asked](std::string_view root, std::string_view key,
                                             std::string_view name) -> std::optional<std::string> {
    Place place{std::string(root), std::string(key), std::string(name)};
    if (asked != nullptr) asked->push_back(place);
    auto found = values.find(place);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(WebviewRuntime, FindsTheVersionInOrder) {
  struct Case {
    const char* what;
    std::map<Place, std::string> values;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"per-user install only", {{kUser, "120.0.2210.91"}}, "120.0.2210.91"},
      {"0.0.0.0 first, real second", {{kWow, "0.0.0.0"}, {kMachine, "119.0.1"}}, "119.0.1"},
      {"padded value", {{kWow, "  121.0.1 \n"}}, "121.0.1"},
      {"first place wins", {{kWow, "1.0"}, {kUser, "2.0"}}, "1.0"},
      {"blank values only", {{kWow, "  "}, {kMachine, "0.0.0.0"}, {kUser, ""}}, std::nullopt},
      {"nothing installed", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(webview2_version(reader_of(c.values)), c.version) << c.what;

  std::vector<Place> asked;
  // An empty registry never ends the search early, so all three places show up, in order.
  webview2_version(reader_of({}, &asked));
  EXPECT_EQ(asked, (std::vector<Place>{kWow, kMachine, kUser}));
}

struct Shown {
  int count = 0;
  // Starts at 1 so that the later check for 0 proves the box was really given no owner.
  std::uintptr_t owner = 1;
  std::string text;
  std::string title;
  unsigned type = 0;
};

// The returned function keeps a reference to shown, which must therefore outlive it.
MessageBoxFn box_answering(int answer, Shown& shown) {
  return [answer, &shown](std::uintptr_t owner, const std::string& text, const std::string& title, unsigned type) {
    ++shown.count;
    shown.owner = owner;
    shown.text = text;
    shown.title = title;
    shown.type = type;
    return answer;
  };
}

TEST(WebviewRuntime, InstalledRuntimeAsksNothing) {
  Shown shown;
  EXPECT_FALSE(warn_if_webview2_missing(reader_of({{kUser, "120.0"}}), box_answering(6, shown)));
  EXPECT_EQ(shown.count, 0);
}

TEST(WebviewRuntime, MissingRuntimeAsksAndOpensTheDownloadPage) {
  Shown shown;
  std::vector<std::string> opened;
  EXPECT_TRUE(warn_if_webview2_missing(
      reader_of({}), box_answering(kIdYes, shown), [&opened](const std::string& url) { opened.push_back(url); },
      "http://127.0.0.1:9/download"));
  EXPECT_EQ(shown.count, 1);
  EXPECT_EQ(shown.owner, 0u);
  EXPECT_EQ(shown.title, "Vesk");
  EXPECT_EQ(shown.text,
            "Vesk needs Microsoft Edge WebView2 Runtime, which is not installed on this PC.\n\n"
            "Open the Microsoft download page now?");
  EXPECT_EQ(shown.type, 52u);
  // Comparing the whole list also proves that the page was opened exactly once.
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/download"});
}

TEST(WebviewRuntime, AnswerNoStartsAnyway) {
  Shown shown;
  bool opened = false;
  EXPECT_FALSE(warn_if_webview2_missing(reader_of({}), box_answering(7, shown),
                                        [&opened](const std::string&) { opened = true; }));
  EXPECT_FALSE(opened);
}

TEST(WebviewRuntime, FailingOpenerStillQuits) {
  Shown shown;
  // The opener's exception must stay inside the call: if it escaped, this expectation would fail
  // instead of seeing true.
  EXPECT_TRUE(warn_if_webview2_missing(reader_of({}), box_answering(kIdYes, shown),
                                       [](const std::string&) { throw std::runtime_error("no browser"); }));
}

TEST(WebviewRuntime, WithoutAReaderLinuxLooksAtNothing) {
#if !defined(_WIN32)
  EXPECT_EQ(webview2_version(), std::nullopt);
  EXPECT_FALSE(warn_if_webview2_missing());
#else
  GTEST_SKIP() << "on Windows the check reads the system registry";
#endif
}

}  // namespace
}  // namespace vesk::windows

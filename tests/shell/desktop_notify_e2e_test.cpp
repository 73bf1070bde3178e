// A notification asked for by the page reaches a real notification server
// (dunst on a private session bus and display) with its title and body.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/folders.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "tests/support/eventually.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

class DesktopNotifications : public test::UserDataTest {
 protected:
  // The (summary, body) pairs the server received, sorted, once there are
  // `count` of them (fewer after 30 s).
  std::vector<std::pair<std::string, std::string>> received(size_t count) {
    std::vector<test::PrivateDesktop::Notification> shown;
    test::eventually(
        [&] {
          shown = session.received_notifications();
          return shown.size() >= count;
        },
        30s);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : shown) out.emplace_back(n.summary, n.body);
    std::sort(out.begin(), out.end());
    return out;
  }

  test::PrivateDesktop session{{.notifications = true}};
  test::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", session.bus_address()};
  test::ScopedEnv display{"DISPLAY", session.display()};
};

TEST_F(DesktopNotifications, TheServerShowsTitleAndBody) {
  Backend backend;
  // Through notify-send, and through gdbus where notify-send is missing.
  EXPECT_EQ(dispatch_command(backend, "notify_windows", {"Download finished", "clip.mp4"}),
            (Json{{"ok", true}, {"native", true}}));
  ASSERT_EQ(received(1), (std::vector<std::pair<std::string, std::string>>{{"Download finished", "clip.mp4"}}));
  {
    test::TempDir bin;
    auto gdbus = process::which("gdbus");
    ASSERT_TRUE(gdbus);
    std::filesystem::create_symlink(*gdbus, bin / "gdbus");
    test::ScopedEnv path{"PATH", bin.path().string()};
    EXPECT_TRUE(desktop::notify("-Queue done", "-3 files", ""));
  }
  EXPECT_EQ(dispatch_command(backend, "notify_windows", {"", nullptr}), (Json{{"ok", true}, {"native", true}}));
  EXPECT_EQ(received(3), (std::vector<std::pair<std::string, std::string>>{
                             {"-Queue done", "-3 files"}, {"Download finished", "clip.mp4"}, {"Vesk", ""}}))
      << "an empty title is the application's name";
}

// Where notify-send is missing, gdbus carries the texts as they are written:
// it reads each argument as GVariant text, in which a bare "3" is a number
// and quotes and backslashes are syntax.
TEST_F(DesktopNotifications, TheGdbusFallbackSendsTextsAsWritten) {
  const std::vector<std::pair<std::string, std::string>> sent{
      {"3", "3"},
      {"[1]", "true"},
      {"'quoted'", "\"double\""},
      {"back\\slash", "C:\\new\\table"},
      {"@s x", "<1> & 'it''s'"},
  };
  {
    test::TempDir bin;
    auto gdbus = process::which("gdbus");
    ASSERT_TRUE(gdbus);
    std::filesystem::create_symlink(*gdbus, bin / "gdbus");
    test::ScopedEnv path{"PATH", bin.path().string()};
    for (const auto& [title, text] : sent) EXPECT_TRUE(desktop::notify(title, text, "")) << title;
  }
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [title, text] : sent) expected.emplace_back(title, desktop::escape_notification_markup(text));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(received(sent.size()), expected);
}

// A video's title holding markup shows as written: the server draws the body
// as markup (dunst turns an <img> into "[image]"), the summary as plain text.
TEST_F(DesktopNotifications, MarkupInTheTextsShowsAsText) {
  Backend backend;
  const std::string title = "Done: <b>Loud</b> & <img src='/x.png'/>";
  const std::string text = "<b>clip</b> <img src=\"/x.png\"/> & <i>more</i>.mp4";
  EXPECT_EQ(dispatch_command(backend, "notify_windows", {title, text}), (Json{{"ok", true}, {"native", true}}));
  std::vector<test::PrivateDesktop::Notification> shown;
  ASSERT_TRUE(test::eventually(
      [&] {
        shown = session.received_notifications();
        return !shown.empty();
      },
      30s));
  EXPECT_EQ(shown[0].summary, title);
  const std::string& drawn = shown[0].message;
  EXPECT_EQ(drawn.find("[image]"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("&lt;b&gt;clip&lt;/b&gt; &lt;img src=\"/x.png\"/&gt; &amp; &lt;i&gt;more&lt;/i&gt;.mp4"),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("Done: &lt;b&gt;Loud&lt;/b&gt; &amp; &lt;img src=&apos;/x.png&apos;/&gt;"), std::string::npos)
      << drawn;
}

// The tests read the server's history through one reader: the documented
// answer gives the notifications, oldest first; anything else fails with
// the answer itself, never as an empty history that a wait would take for
// "not yet".
TEST(NotificationHistory, TheDocumentedAnswerOrAFailureWithItsText) {
  auto field = [](const char* text) { return Json{{"type", "s"}, {"data", text}}; };
  Json newest{{"appname", field("Vesk")}, {"summary", field("Done")}, {"body", field("b.mp4")}};
  Json oldest{{"appname", field("Vesk")},
              {"summary", field("Started")},
              {"body", field("a.mp4")},
              {"message", field("<b>Started</b>")}};
  auto history = test::notification_history(Json{{"type", "aa{sv}"}, {"data", {{newest, oldest}}}}.dump());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].summary, "Started");
  EXPECT_EQ(history[0].message, "<b>Started</b>");
  EXPECT_EQ(history[1].body, "b.mp4");
  EXPECT_TRUE(test::notification_history(R"({"type": "aa{sv}", "data": [[]]})").empty());
  for (const std::string bad : {"Dunst is not running.", "", R"({"type": "aa{sv}"})", R"({"data": []})",
                                R"({"data": [{"appname": 1}]})", R"({"data": [[{"summary": {"data": "x"}}]]})"}) {
    try {
      test::notification_history(bad);
      ADD_FAILURE() << "read as a history: " << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

TEST(NotificationMarkup, EntitiesForTheThreeMarkupCharacters) {
  EXPECT_EQ(desktop::escape_notification_markup("a & b < c > d \"e\" 'f' é"), "a &amp; b &lt; c &gt; d \"e\" 'f' é");
  EXPECT_EQ(desktop::escape_notification_markup(""), "");
}

}  // namespace
}  // namespace vesk

// The page's telemetry and report commands through the command table.
#include <gtest/gtest.h>

#include "app/core/json_store.h"
#include "app/shell/backend.h"
#include "app/shell/command_table.h"
#include "app/telemetry/telemetry_session.h"
#include "tests/support/scoped_env.h"
#include "tests/support/user_data_dir.h"

namespace vesk {
namespace {

class BackendTelemetry : public test::UserDataTest {
 protected:
  // The telemetry functions work on state outside the fixture, so a session started by one test
  // would live on into the next; the "no session yet" check below depends on this reset.
  void SetUp() override {
    UserDataTest::SetUp();
    telemetry_reset_for_tests();
  }
  void TearDown() override { telemetry_reset_for_tests(); }
  Json run(const std::string& name, Json args) { return dispatch_command(backend, name, std::move(args)); }
  Backend backend;
  // With neither variable given a value, a report has to stay in the queue and the support link
  // command has to answer with its error.
  test::ScopedEnv no_service{"SUPABASE_URL", std::nullopt};
  test::ScopedEnv no_link{"SUPPORT_DISCORD_URL", std::nullopt};
};

TEST_F(BackendTelemetry, CountsAnswerABareBoolean) {
  EXPECT_EQ(run("telemetry_count", Json::array({"tab.help"})), false) << "no session yet";
  telemetry_start(dir.path(), "/home/u");
  EXPECT_EQ(run("telemetry_count", Json::array({"tab.help"})), true);
  // A refused key answers false just as a missing session does, so the session started above is
  // what makes these two checks test the key itself: first a number, then a text with a space and
  // capitals.
  EXPECT_EQ(run("telemetry_count", Json::array({42})), false);
  EXPECT_EQ(run("telemetry_count", Json::array({"Bad Key"})), false);
}

TEST_F(BackendTelemetry, AReportWithoutAServiceWaitsInTheQueue) {
  Json preview = run("report_preview", Json::array({true}));
  ASSERT_EQ(preview["ok"], true) << preview;
  EXPECT_TRUE(preview["text"].get<std::string>().starts_with("Vesk "));
  EXPECT_TRUE(preview["diagnostics"].contains("settings"));
  // The reply address is the last argument; the stored message below carries it as a first line of
  // its own, ahead of the user's text.
  EXPECT_EQ(run("send_report", Json::array({"error", "It stopped", false, nullptr, nullptr, "me@example.org"})),
            (Json{{"ok", true}, {"queued", true}}));
  // Takes the first entry of the folder, which relies on the report having been written there
  // already; the report itself lies under the "body" key of that file.
  auto file = std::filesystem::directory_iterator(dir / "telemetry" / "pending")->path();
  Json body = read_json_file_safe(file, nullptr)["body"];
  EXPECT_EQ(body["message"], "[Reply to: me@example.org]\nIt stopped");
  EXPECT_EQ(body["log"], nullptr);
  // A message of blanks alone counts as empty, and the arguments after the third may be left out.
  EXPECT_EQ(run("send_report", Json::array({"error", " ", false})),
            (Json{{"ok", false}, {"error", "Tell us what happened."}}));
  EXPECT_EQ(run("open_support_link", Json::array()), (Json{{"ok", false}, {"error", "No support link is set up."}}));
}

}  // namespace
}  // namespace vesk

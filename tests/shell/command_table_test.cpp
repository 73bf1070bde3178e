#include "app/shell/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "app/shell/backend.h"

namespace vesk {
namespace {

TEST(CommandTable, HoldsTheHundredAndThirtyCommandsOnce) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 130u);
  std::set<std::string> names;
  for (const auto& spec : table) {
    EXPECT_FALSE(spec.name.starts_with("_")) << spec.name;
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    bool seen_default = false;
    for (const auto& p : spec.params) {
      if (p.default_value) seen_default = true;
      else EXPECT_FALSE(seen_default) << spec.name << ": required after optional";
    }
  }
  EXPECT_EQ(table.front().name, "get_last_run_commands");
  EXPECT_EQ(table.back().name, "clean_auth_profile");
}

TEST(CommandTable, DefaultsOfGetVideoInfo) {
  const CommandSpec* spec = find_command("get_video_info");
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->params.size(), 4u);
  EXPECT_FALSE(spec->params[0].default_value.has_value());
  EXPECT_EQ(*spec->params[1].default_value, false);
  EXPECT_TRUE(spec->params[2].default_value->is_null());
  EXPECT_TRUE(spec->params[3].default_value->is_null());
  EXPECT_EQ(*find_command("run_ffmpeg")->params[2].default_value, Json::array({0, 100}));
  EXPECT_EQ(*find_command("set_taskbar_progress")->params[1].default_value, "normal");
}

TEST(CommandTable, DispatchRefusals) {
  Backend backend;
  struct Case { std::string name; Json args; std::string error_part; };
  const Case cases[] = {
      {"_call_react_callback", Json::array(), "Unknown command"},
      {"no_such_command", Json::array(), "Unknown command"},
      {"get_video_info", Json::array(), "missing the argument 'url'"},
      {"clear_history", Json::array({1}), "takes 0 arguments"},
      {"clear_history", Json::object(), "must be a list"},
  };
  for (const auto& c : cases) {
    Json r = dispatch_command(backend, c.name, c.args);
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_NE(r["error"].get<std::string>().find(c.error_part), std::string::npos) << r.dump();
  }
}

}  // namespace
}  // namespace vesk

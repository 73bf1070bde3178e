#include "app/core/service_settings.h"

#include <gtest/gtest.h>

#include "app/core/text.h"
#include "app/core/threads.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(ServiceSettings, EnvironmentThenFileThenEmpty) {
  TempDir folder;
  write_file(folder / "vesk.conf",
             "# backend service\n"
             "  SUPABASE_URL = https://svc.example  \n"
             "SUPABASE_KEY=k=v\n"
             "OTHER\n");
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {"SUPABASE_URL", std::nullopt, "https://svc.example"},
      {"SUPABASE_URL", "https://env.example", "https://env.example"},
      {"SUPABASE_URL", "", ""},  // set empty in the environment: turned off
      {"SUPABASE_KEY", std::nullopt, "k=v"},
      {"OTHER", std::nullopt, ""},
      {"MISSING", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.name, c.env);
    EXPECT_EQ(service_setting(c.name, folder.path()), c.expected) << c.name;
  }
  TempDir empty;
  ScopedEnv unset("SUPABASE_URL", std::nullopt);
  EXPECT_EQ(service_setting("SUPABASE_URL", empty.path()), "");
}

TEST(Text, Utf8Suffix) {
  EXPECT_EQ(utf8_suffix("abc", 5), "abc");
  EXPECT_EQ(utf8_suffix("abc", 2), "bc");
  EXPECT_EQ(utf8_suffix("a\xC3\xA9\xE2\x82\xAC", 2), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf8_suffix("abc", 0), "");
}

TEST(Threads, UnhandledFailureReachesTheHookWithItsType) {
  static UnhandledFailure seen;
  UnhandledFailureHook previous = set_unhandled_failure_hook([](const UnhandledFailure& f) { seen = f; });
  run_guarded("pool", [] { throw std::out_of_range("index 7"); });
  EXPECT_EQ(seen.thread_name, "pool");
  EXPECT_EQ(seen.type, "std::out_of_range");
  EXPECT_EQ(seen.what, "index 7");
  run_guarded("other", [] { throw 5; });
  EXPECT_EQ(seen.type, "int");
  set_unhandled_failure_hook(previous);
}

}  // namespace
}  // namespace vesk

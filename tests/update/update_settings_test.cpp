// The update server's address as the build supplies it: only a plain https
// origin (a host, an optional port, one closing slash) is taken.
#include "app/update/update_settings.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"

namespace vesk {
namespace {

TEST(UpdateSettings, OnlyABareHttpsOriginIsTaken) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://updates.example.org/", "https://updates.example.org/"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/"},
      {"https://user@updates.example.org/", ""},
      {"https://user:pw@updates.example.org/", ""},
      {"https://updates.example.org", ""},
      {"http://updates.example.org/", ""},
      {"https://updates.example.org/app/", ""},
      {"https://updates.example.org/?x=1/", ""},
      {"https://updates.example.org/#x/", ""},
      {"https://updates example.org/", ""},
      {"https:///", ""},
      {"", ""},
  };
  for (const auto& [setting, origin] : cases) {
    test::ScopedEnv env("APP_UPDATE_ORIGIN", setting);
    EXPECT_EQ(app_update_origin(), origin) << setting;
  }
}

// Only the exact value "test" picks the test manifest; it is read at each call.
TEST(UpdateSettings, OnlyTheExactTestChannelPicksTheTestManifest) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"test", "https://u.example.org/test/latest.json"}, {"Test", "https://u.example.org/latest.json"},
      {" test", "https://u.example.org/latest.json"},     {"test ", "https://u.example.org/latest.json"},
      {"", "https://u.example.org/latest.json"},          {std::nullopt, "https://u.example.org/latest.json"},
  };
  for (const auto& [channel, url] : cases) {
    test::ScopedEnv env("VESK_UPDATE_CHANNEL", channel);
    EXPECT_EQ(app_update_url("https://u.example.org/"), url) << channel.value_or("(unset)");
  }
  test::ScopedEnv env("VESK_UPDATE_CHANNEL", "test");
  EXPECT_EQ(app_update_url(""), "") << "no origin, no manifest";
}

}  // namespace
}  // namespace vesk

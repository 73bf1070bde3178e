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

}  // namespace
}  // namespace vesk

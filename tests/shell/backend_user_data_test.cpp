#include <gtest/gtest.h>

#include "app/shell/backend.h"
#include "app/shell/command_table.h"

namespace vesk {
namespace {

TEST(BackendUserData, LastRunCommandsThroughTheCommandTable) {
  Backend backend;
  backend._record_run_command({"yt-dlp", "--cookies", "c.txt", "-f", "best", "https://x.test/v"});
  Json r = dispatch_command(backend, "get_last_run_commands", Json::array());
  EXPECT_EQ(r, (Json{{"ok", true}, {"commands", {"yt-dlp -f best https://x.test/v"}}}));
}

}  // namespace
}  // namespace vesk

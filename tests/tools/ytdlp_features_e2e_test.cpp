// The real yt-dlp of this machine: Debian 12's 2023.03 does not know
// "--js-runtimes", and the answer comes from yt-dlp itself.
#include <gtest/gtest.h>

#include "app/tools/ytdlp_features.h"
#include "platform/process.h"

namespace vesk {
namespace {

TEST(YtdlpFeaturesE2E, DebiansYtdlpIsTheOlderRelease) {
  forget_ytdlp_features();
  auto real = process::which("yt-dlp");
  if (!real) GTEST_SKIP() << "no yt-dlp on PATH";
  auto version = process::run_capture({real->string(), "--version"});
  if (version.out.rfind("2023.", 0) != 0) GTEST_SKIP() << "yt-dlp " << version.out;
  EXPECT_FALSE(ytdlp_accepts_js_runtimes(real->string()));
  EXPECT_TRUE(js_runtimes_args(real->string(), "node").empty());
  forget_ytdlp_features();
}

}  // namespace
}  // namespace vesk

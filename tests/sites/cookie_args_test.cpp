/*
 * Checks how cookie options are read out of a command's argument list, how they are put back, and
 * how the text of the cookie file they name is loaded. The first two tests work on lists alone,
 * the last one on real files in a temporary directory.
 */
#include "app/sites/cookie_args.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;
using test::write_file;

// An option counts when its value is the next argument. One at the end of the list has no value
// and gives nothing, and the spelling with "=" is passed over.
TEST(CookieArgs, OptionsOfACommand) {
  struct Case {
    ArgList cmd;
    ArgList expected;
  };
  const Case cases[] = {
      {{"yt-dlp", "--cookies", "/t/c.txt", "-f", "b", "--cookies-from-browser", "firefox", "URL"},
       {"--cookies", "/t/c.txt", "--cookies-from-browser", "firefox"}},
      {{"yt-dlp", "-f", "b", "URL"}, {}},
      {{"yt-dlp", "URL", "--cookies"}, {}},
      {{"yt-dlp", "--cookies=/t/c.txt", "--cookies-from-browser=edge", "URL"}, {}},
      // A value that is itself an option name counts as an option too.
      {{"--cookies", "--cookies-from-browser", "chrome"},
       {"--cookies", "--cookies-from-browser", "--cookies-from-browser", "chrome"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cookie_args_of(c.cmd), c.expected);
}

// One remaining cookie option is enough to block the restore, even if it is of the other kind.
// Restored options go after the URL.
TEST(CookieArgs, OriginalCookiesComeBackOnlyWhenAllWereRemoved) {
  const ArgList still = {"gallery-dl", "--cookies-from-browser", "edge:/p/EBWebView", "URL"};
  EXPECT_EQ(with_original_cookies(still, {"--cookies", "/t/c.txt"}), still);
  const ArgList bare = {"gallery-dl", "URL"};
  EXPECT_EQ(with_original_cookies(bare, {}), bare);
  EXPECT_EQ(with_original_cookies(bare, {"--cookies", "/t/c.txt"}),
            (ArgList{"gallery-dl", "URL", "--cookies", "/t/c.txt"}));
}

// The first --cookies decides: when its file is missing the result is nullopt, though a second one
// names a readable jar. An empty file gives an empty string, which callers can tell from nullopt.
TEST(CookieArgs, CookieFileText) {
  TempDir dir;
  const std::string jar = (dir / "jar.txt").string();
  const std::string empty = (dir / "empty.txt").string();
  write_file(jar, "# Netscape HTTP Cookie File\n.x.com\tTRUE\t/\tTRUE\t0\tauth_token\tv\n");
  write_file(empty, "");
  struct Case {
    ArgList cmd;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"yt-dlp", "URL"}, std::nullopt},
      {{"yt-dlp", "URL", "--cookies"}, std::nullopt},
      {{"yt-dlp", "--cookies", jar, "URL"}, test::read_file(jar)},
      {{"yt-dlp", "--cookies-from-browser", jar, "URL"}, std::nullopt},
      {{"yt-dlp", "--cookies", (dir / "missing").string(), "--cookies", jar}, std::nullopt},
      {{"yt-dlp", "--cookies", dir.path().string()}, std::nullopt},
      {{"yt-dlp", "--cookies", empty}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cookies_file_text(c.cmd), c.text);
  // The byte 0xff cannot occur in UTF-8, so this file exists but cannot be decoded, which throws
  // instead of giving nullopt.
  write_file(jar, "bad \xff byte");
  EXPECT_THROW(cookies_file_text({"--cookies", jar}), CookieFileDecodeError);
}

}  // namespace
}  // namespace vesk

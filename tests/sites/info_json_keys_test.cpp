/*
 * Pins down how a link becomes an info JSON key and how cookie options on a command line become an
 * auth tag. A link ends as a YouTube video ID, an "x-" key for an X status, or a "u-" hash of the
 * link's text. Expected hashes are computed with sha256_hex, so the tests fix which text is hashed
 * and how many digits are kept.
 */
#include "app/sites/info_json_keys.h"

#include <gtest/gtest.h>

#include "app/core/sha256.h"
#include "app/sites/cookie_jar.h"

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

std::string universal(const std::string& text) { return "u-" + sha256_hex(text).substr(0, 24); }

TEST(InfoJsonKeys, XStatusKeys) {
  struct Case {
    const char* url;
    Opt key;
  };
  // The query, the fragment and one trailing slash are ignored, while a video number becomes a
  // "-v2" suffix. Scheme, host and the word "status" match in either case. A photo suffix, a
  // missing user name, a non-numeric ID or the api subdomain gives no key.
  const Case cases[] = {
      {"https://x.com/user/status/1234567890/video/2", "x-1234567890-v2"},
      {"https://x.com/user/status/1234567890?s=20", "x-1234567890"},
      {"https://twitter.com/user/status/1234567890/", "x-1234567890"},
      {"https://mobile.twitter.com/user/status/42#frag", "x-42"},
      {"HTTPS://WWW.X.COM/User/STATUS/42", "x-42"},
      {"  https://x.com/u/status/7  ", "x-7"},
      {"https://x.com/u/status/7/photo/1", std::nullopt},
      {"https://x.com/status/7", std::nullopt},
      {"https://api.x.com/u/status/7", std::nullopt},
      {"https://x.com/u/status/abc", std::nullopt},
      {"https://x.com/u/status/7//", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(x_info_json_key(c.url), c.key) << c.url;
}

TEST(InfoJsonKeys, LinkKeys) {
  const std::string page = "https://example.com/Video?id=1";
  struct Case {
    std::string url;
    Json entry;
    Opt key;
  };
  // Outer blanks and the fragment go before hashing, but case stays significant, so /Video and
  // /video get different keys. Entry 3 and "3" both add "-e3", while null, 0 and "" add nothing. A
  // YouTube watch link gives no key here, yet a playlist link is hashed.
  const Case cases[] = {
      {page, nullptr, universal(page)},
      {page + "#t=30", nullptr, universal(page)},
      {"  " + page + " ", nullptr, universal(page)},
      {"https://example.com/video?id=1", nullptr, universal("https://example.com/video?id=1")},
      {page, 3, universal(page) + "-e3"},
      {page, "3", universal(page) + "-e3"},
      {page, 0, universal(page)},
      {page, "", universal(page)},
      {"https://x.com/u/status/9", 2, "x-9-e2"},
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", nullptr, std::nullopt},
      {"https://www.youtube.com/playlist?list=PL1", nullptr, universal("https://www.youtube.com/playlist?list=PL1")},
      {"", nullptr, std::nullopt},
      {" \t", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_info_json_key(c.url, c.entry), c.key) << c.url << " " << c.entry;
  EXPECT_EQ(universal(page).size(), 26u);
  EXPECT_THROW(url_info_json_key(page, "two"), std::invalid_argument);
  EXPECT_THROW(url_info_json_key(page, 1.5), std::invalid_argument);

  // Unlike url_info_json_key, this function answers a YouTube video link with the bare video ID.
  EXPECT_EQ(info_json_key_for_url("https://youtu.be/dQw4w9WgXcQ"), "dQw4w9WgXcQ");
  EXPECT_EQ(info_json_key_for_url("https://x.com/u/status/9/video/1"), "x-9-v1");
  EXPECT_EQ(info_json_key_for_url(page), universal(page));
  EXPECT_EQ(info_json_key_for_url(""), std::nullopt);
}

TEST(InfoJsonKeys, AuthTags) {
  // A cookie line in Netscape format has seven tab-separated fields; the 0 is the expiry of a
  // session cookie.
  const std::string jar = ".x.com\tTRUE\t/\tTRUE\t0\tauth_token\tsecret\n";
  const std::string jar_tag = "jar:" + *jar_account_fingerprint(jar);
  const std::string chrome_tag = "browser:" + sha256_hex("chrome").substr(0, 16);
  const std::string spaced_tag = "browser:" + sha256_hex("chrome:Profile 1").substr(0, 16);
  struct Case {
    std::vector<std::string> args;
    Opt jar_txt;
    std::string plain, full;
  };
  // The plain tag knows only anon, authprofile and other; the full tag refines "other" when a
  // readable jar or a single browser value is there. Jar text counts only if the arguments name a
  // cookie file. A lone argument is split like a command line with quotes, so both spellings of
  // "chrome:Profile 1" hash alike. A repeated or valueless browser option stays "other", never
  // "anon".
  const Case cases[] = {
      {{}, std::nullopt, "anon", "anon"},
      {{"-f", "best", "URL"}, jar, "anon", "anon"},
      {{"--cookies", "c.txt", "URL"}, std::nullopt, "other", "other"},
      {{"--cookies", "c.txt", "URL"}, jar, "other", jar_tag},
      {{"--cookies", "c.txt", "URL"}, "# nothing readable\n", "other", "other"},
      {{"--cookies-from-browser", "edge:/home/u/AuthProfile/EBWebView"}, std::nullopt, "authprofile", "authprofile"},
      {{"--cookies-from-browser", "edge:/p/AuthProfile", "--cookies", "c.txt"}, jar, "other", "other"},
      {{"--cookies-from-browser", "chrome", "URL"}, std::nullopt, "other", chrome_tag},
      {{"yt-dlp --cookies-from-browser \"chrome:Profile 1\" URL"}, std::nullopt, "other", spaced_tag},
      {{"--cookies-from-browser", "chrome:Profile 1"}, std::nullopt, "other", spaced_tag},
      {{"yt-dlp --cookies-from-browser chrome URL"}, std::nullopt, "other", chrome_tag},
      {{"--cookies-from-browser", "Chrome"}, std::nullopt, "other", "browser:" + sha256_hex("Chrome").substr(0, 16)},
      {{"URL", "--cookies-from-browser"}, std::nullopt, "other", "other"},
      {{"--cookies-from-browser", "a", "--cookies-from-browser", "b"}, std::nullopt, "other", "other"},
      {{"--cookies-from-browser=chrome"}, std::nullopt, "other", "other"},
      {{"--COOKIES", "c.txt"}, std::nullopt, "other", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(info_json_auth_tag(c.args), c.plain) << c.args.size() << " " << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(info_json_auth_tag_for(c.args, c.jar_txt), c.full) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace
}  // namespace vesk

/*
 * Covers three levels of link reading: splitting a link into host, path, query and fragment,
 * mapping its host to a platform or service, and pulling out a YouTube video ID or an Instagram
 * slide number. The levels differ in strictness: link_host accepts a link without a scheme, while
 * the YouTube and Instagram readers refuse one. Only the YouTube readers find a link inside other
 * text.
 */
#include "app/sites/link_rules.h"

#include <gtest/gtest.h>

#include "app/sites/url_split.h"

namespace vesk {
namespace {

using Opt = std::optional<std::string>;

TEST(LinkHost, SplitsLikeAUrlSplitter) {
  struct Case {
    const char* url;
    Opt host;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=x", "www.youtube.com"},
      {"youtube.com/watch?v=x", "youtube.com"},
      {"  HTTPS://WWW.TikTok.COM/@a/video/1  ", "www.tiktok.com"},
      {"https://user:pw@vimeo.com:8443/1", "vimeo.com"},
      {"https://a@b@reddit.com/r", "reddit.com"},
      {"ftp://x.com/a", "x.com"},
      {"https://[::1]:8080/a", "::1"},
      {"https://[fe80::1%25Eth0]/a", "fe80::1%25Eth0"},
      {"https://[v1.fe]/", "v1.fe"},
      {"https://[::1/a", std::nullopt},
      {"https://::1]/a", std::nullopt},
      {"https://[1.2.3.4]/a", std::nullopt},
      {"https://[zz::1]/a", std::nullopt},
      {"https://[vz.x]/a", std::nullopt},
      {"see https://youtube.com/watch", std::nullopt},
      {"yt-dlp -f best https://youtube.com/watch", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"https:///path", std::nullopt},
      {"http://exa\tmple.com/", "example.com"},
      {"\x01 https://vimeo.com/1", "vimeo.com"},
      // Lower-cased by Unicode's full mapping: the Kelvin sign is a "k", U+0130 an "i" with a dot above.
      {"https://www.TI\u212ATO\u212A.com/@a", "www.tiktok.com"},
      {"https://\u0130.example/", "i\u0307.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_host(c.url), c.host) << c.url;
}

// Every part of a split link on its own: the query and the fragment never
// stay in the path, and a "?" after the "#" belongs to the fragment.
TEST(LinkHost, SplitsIntoItsParts) {
  struct Case {
    const char* url;
    const char* netloc;
    const char* path;
    const char* query;
    const char* fragment;
  };
  const Case cases[] = {
      {"https://vimeo.com/1?a=b#t=3", "vimeo.com", "/1", "a=b", "t=3"},
      {"https://vimeo.com/1?a=b", "vimeo.com", "/1", "a=b", ""},
      {"https://vimeo.com/1#x?y", "vimeo.com", "/1", "", "x?y"},
      {"https://vimeo.com?q", "vimeo.com", "", "q", ""},
  };
  for (const auto& c : cases) {
    std::optional<UrlParts> parts = split_url(c.url);
    // ASSERT stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->scheme, "https") << c.url;
    EXPECT_EQ(parts->netloc, c.netloc) << c.url;
    EXPECT_EQ(parts->path, c.path) << c.url;
    EXPECT_EQ(parts->query, c.query) << c.url;
    EXPECT_EQ(parts->fragment, c.fragment) << c.url;
  }
}

TEST(LinkHost, QueryParameters) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  // Pairs with a blank value are dropped, so "b=" and "c" vanish, but an empty name with a value
  // stays. A plus sign decodes to a space, and a repeated name keeps both pairs in their order.
  EXPECT_EQ(parse_query("a=1&b=&c&=x&d=%C3%A9+f&a=2"), (Params{{"a", "1"}, {"", "x"}, {"d", "é f"}, {"a", "2"}}));
  // Escapes that are cut short or not hexadecimal pass through unchanged instead of failing.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  // The byte 0xFF is never valid UTF-8, so it becomes the replacement character and the result
  // stays valid text.
  EXPECT_EQ(percent_decode("%ff"), "\uFFFD");
}

TEST(LinkClassification, PlatformsAndServices) {
  struct Case {
    const char* url;
    Opt platform;
    Opt service;
  };
  // Hosts match whole or after a dot: a.b.c.youtube.com counts, but notyoutube.com does not, and
  // box.com must not pass for x.com. A known name followed by another domain, as in
  // youtube.com.evil.net, does not count either. Patreon and Bilibili are services without being
  // platforms, so code that needs a platform gets nothing for them.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=abc", "youtube", "youtube"},
      {"https://youtu.be/abc", "youtube", "youtube"},
      {"https://m.youtube.com/shorts/x", "youtube", "youtube"},
      {"https://a.b.c.youtube.com/", "youtube", "youtube"},
      {"https://notyoutube.com/watch", std::nullopt, std::nullopt},
      {"https://youtube.com.evil.net/x", std::nullopt, std::nullopt},
      {"https://twitter.com/a/status/1", "twitter", "twitter"},
      {"https://x.com/a/status/1", "twitter", "twitter"},
      {"https://box.com/a", std::nullopt, std::nullopt},
      {"https://www.reddit.com/r/a", "reddit", "reddit"},
      {"https://redd.it/abc", "reddit", "reddit"},
      {"https://www.dailymotion.com/video/x", "dailymotion", "dailymotion"},
      {"https://dai.ly/x", "dailymotion", "dailymotion"},
      {"https://www.patreon.com/posts/1", std::nullopt, "patreon"},
      {"https://www.bilibili.com/video/BV1", std::nullopt, "bilibili"},
      {"https://b23.tv/x", std::nullopt, "bilibili"},
      {"instagram.com/p/abc", "instagram", "instagram"},
      {"https://user@www.tiktok.com:443/@a", "tiktok", "tiktok"},
      {"HTTPS://WWW.TWITCH.TV/x", "twitch", "twitch"},
      {"https://www.TI\u212ATO\u212A.com/@a/video/1", "tiktok", "tiktok"},
      {"https://vimeo.com/1", "vimeo", "vimeo"},
      {"https://soundcloud.com/a/b", "soundcloud", "soundcloud"},
      {"https://www.facebook.com/watch?v=1", "facebook", "facebook"},
      {"https://[youtube.com/x", std::nullopt, std::nullopt},
      {"words https://www.youtube.com/watch?v=abcdefghijk", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform_from_url(c.url), c.platform) << c.url;
    EXPECT_EQ(service_from_url(c.url), c.service) << c.url;
  }
  // The table above names ten different platforms, and the two extra services bring the second
  // count to twelve. A newly supported site changes these numbers.
  EXPECT_EQ(platform_hosts().size(), 10u);
  EXPECT_EQ(service_hosts().size(), 12u);
}

TEST(LinkClassification, YoutubeLinksAndIds) {
  struct Case {
    const char* text;
    bool youtube;
    Opt id;
  };
  // An ID is exactly 11 characters: the 10 of short12345 give none, and of 15 characters the first
  // 11 are taken. When v is repeated, the last one wins. Matching ignores case but returns the ID
  // as written. The host rule is narrower than in platform_from_url: a port or a two-level
  // subdomain is refused here.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true, "dQw4w9WgXcQ"},
      {"https://youtube.com/watch?feature=share&v=a-b_c-d_e-f", true, "a-b_c-d_e-f"},
      {"https://youtu.be/dQw4w9WgXcQ?t=3", true, "dQw4w9WgXcQ"},
      {"https://www.youtube.com/shorts/AbCdEfGhIjK", true, "AbCdEfGhIjK"},
      {"https://www.youtube.com/live/AbCdEfGhIjK", true, "AbCdEfGhIjK"},
      {"https://www.youtube.com/embed/AbCdEfGhIjK", true, "AbCdEfGhIjK"},
      {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=ABCDEFGHIJK", true, "ABCDEFGHIJK"},
      {"https://www.youtube.com/watch?v=short12345", true, std::nullopt},
      {"https://www.youtube.com/watch?v=abcdefghijklmno", true, "abcdefghijk"},
      {"https://www.youtube.com/watch?v=first000001&x=1&v=second00002", true, "second00002"},
      {"https://www.youtube.com/playlist?list=PL123", true, std::nullopt},
      {"www.youtube.com/watch?v=dQw4w9WgXcQ", false, std::nullopt},
      {"https://a.b.youtube.com/watch?v=dQw4w9WgXcQ", false, std::nullopt},
      {"https://youtube.com:443/watch?v=dQw4w9WgXcQ", false, std::nullopt},
      {"https://youtu.be", false, std::nullopt},
      {"yt-dlp -f best \"https://music.youtube.com/watch?v=dQw4w9WgXcQ\"", true, "dQw4w9WgXcQ"},
      {"https://example.com/?u=https://youtu.be/dQw4w9WgXcQ", true, "dQw4w9WgXcQ"},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The two answers are checked separately because a YouTube link need not carry an ID; a
    // playlist link is true with no ID.
    EXPECT_EQ(is_youtube_url(c.text), c.youtube) << c.text;
    EXPECT_EQ(youtube_video_id(c.text), c.id) << c.text;
  }
}

TEST(LinkClassification, InstagramCarouselIndex) {
  struct Case {
    const char* url;
    std::optional<int> index;
  };
  // The index must lie from 1 to 50 and have at most two digits, so 07 reads as 7 while 007 is
  // refused. Blank values are skipped and the first filled one wins, giving 3 for the doubled
  // parameter; for v in a YouTube link it is the last. Only /p/ posts on an Instagram host count,
  // so a reel link has no index.
  const Case cases[] = {
      {"https://www.instagram.com/p/ABC/?img_index=1", 1},
      {"https://www.instagram.com/p/ABC/?img_index=50", 50},
      {"https://instagram.com/p/ABC/?img_index=07", 7},
      {"https://www.instagram.com/p/ABC/?img_index=0", std::nullopt},
      {"https://www.instagram.com/p/ABC/?img_index=51", std::nullopt},
      {"https://www.instagram.com/p/ABC/?img_index=007", std::nullopt},
      {"https://www.instagram.com/p/ABC/?img_index=", std::nullopt},
      {"https://www.instagram.com/p/ABC/?img_index=&img_index=3&img_index=4", 3},
      {"https://www.instagram.com/p/ABC/?img_index=x2", std::nullopt},
      {"https://www.instagram.com/reel/ABC/?img_index=2", std::nullopt},
      {"https://www.example.com/p/ABC/?img_index=2", std::nullopt},
      {"www.instagram.com/p/ABC/?img_index=2", std::nullopt},
      {"https://[www.instagram.com/p/ABC/?img_index=2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(instagram_carousel_index(c.url), c.index) << c.url;
}

}  // namespace
}  // namespace vesk

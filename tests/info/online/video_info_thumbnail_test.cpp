/*
 * Checks without a network two parts of thumbnail fetching: which cookies of a Netscape-format jar
 * reach a host's Cookie header, and that a link without an http(s) scheme fails before a cookie
 * source is asked for.
 */
#include "app/info/online/video_info_thumbnail.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The expiry field is 1, a second after the epoch, so the matches below also show that expired
// cookies are still sent.
std::string line(const std::string& domain, const std::string& name, const std::string& value) {
  return domain + "\tTRUE\t/\tFALSE\t1\t" + name + "\t" + value + "\n";
}

TEST(CookieHeaderFor, MatchesTheHostAndItsParentsAtDotBoundaries) {
  std::string jar = line(".d", "a", "1");
  struct Case {
    const char* host;
    const char* header;
  };
  // "xd" ends in "d" but has no dot before it, so it gets nothing, while "X.D" matches because
  // case is ignored.
  const Case cases[] = {{"d", "a=1"}, {"x.d", "a=1"}, {"a.b.d", "a=1"}, {"xd", ""},
                        {"d.x", ""},  {"D", "a=1"},   {"X.D", "a=1"},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(cookie_header_for(jar, std::string_view(c.host)), c.header) << c.host;

  // Matching goes only from host up to parent: a cookie for x.d stays away from d.
  EXPECT_EQ(cookie_header_for(line("x.d", "s", "1"), std::string_view("d")), "");
  EXPECT_EQ(cookie_header_for(line("..EXAMPLE.com", "s", "1"), std::string_view("www.example.com")), "s=1");
  EXPECT_EQ(cookie_header_for(std::nullopt, std::string_view("d")), "");
  EXPECT_EQ(cookie_header_for(jar, std::nullopt), "");
}

TEST(CookieHeaderFor, KeepsFileOrderDuplicatesAndValuesAsTheyStand) {
  std::string jar = "# Netscape HTTP Cookie File\n\n" + line("site.com", "sid", "a b;c") + "site.com\tshort line\n" +
                    "   # commented\n" + line(".site.com", "pref", "=x=") + line("other.com", "no", "1") +
                    line("site.com", "sid", "second");
  // The two-field line and the indented comment drop out, and "pref" plus "=" plus "=x=" gives
  // "pref==x=".
  EXPECT_EQ(cookie_header_for(jar, std::string_view("site.com")), "sid=a b;c; pref==x=; sid=second");
}

TEST(RemoteImageDataUri, RefusesLinksThatAreNotHttpWithoutAsking) {
  VideoInfoNeighbours neighbours;
  int asked = 0;
  neighbours.select_cookie_source = [&](const std::string&, const std::optional<std::string>&, bool, bool) {
    ++asked;
    return Json::object();
  };
  for (const char* link : {"ftp://host/a.png", "//host/a.png", "host/a.png", "", " https://host/a.png", "file:///a"})
    EXPECT_EQ(remote_image_data_uri(std::string(link), "https://page", neighbours),
              (Json{{"ok", false}, {"error", "not an http(s) URL"}}))
        << link;
  EXPECT_EQ(remote_image_data_uri(std::nullopt, "https://page", neighbours)["error"], "not an http(s) URL");
  EXPECT_EQ(fetch_remote_thumbnail(nullptr, nullptr, neighbours)["error"], "not an http(s) URL");
  // Zero calls across both entry points shows the scheme check precedes cookie selection.
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace vesk

#include "app/sites/web_links.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(PlainWebLink, SchemeHostCharactersAndLength) {
  // The longest plain link has 2048 characters.
  const std::string longest = "https://a.example/" + std::string(2048 - 18, 'x');
  struct Case {
    std::string url;
    bool plain;
  };
  const Case cases[] = {
      {"https://example.com/watch?v=1", true},
      {"HTTP://Example.com", true},
      {"http://example.com/caf\u00e9", true},
      {"ftp://example.com/a", false},
      {"https:/example.com", false},
      {"https://", false},
      {"https://exa mple.com", false},
      {"https://example.com/\t", false},
      {"https://example.com/\u0085", false},
      {"https://example.com/\"x", false},
      {"https://example.com/'x", false},
      {"https://example.com/`x", false},
      {"https://example.com/\u3000", false},
      {"https://example.com/\xff", false},
      {longest, true},
      {longest + "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_web_link(c.url), c.plain) << c.url.substr(0, 60);
}

}  // namespace
}  // namespace vesk

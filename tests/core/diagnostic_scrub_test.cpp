/*
 * Checks, row by row, the exact text left after secrets, signed-in links and home paths are
 * masked, and which key names count as secret. A row pairs an input and a home folder with its
 * full expected output, so masking too much fails just like masking too little. What counts as a
 * signed-in link is decided by a function the caller passes in, which lets the rows use invented
 * sites.
 */
#include "app/core/diagnostic_scrub.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The cleaning itself, with a signed-in test of its own: links to
// "signed.test" are the ones a personal token may ride on.
TEST(DiagnosticScrub, EachRuleWithTheTextAroundIt) {
  const SignedInLinkTest signed_in = [](std::string_view link) {
    return link.find("://signed.test/") != std::string_view::npos;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string home;
    std::string expected;
  };
  // A lone question mark stays, but one letter after it becomes ***. A home given with a trailing
  // slash keeps that slash in the text, so /home/alice/x turns into ~/x. A user name is masked by
  // itself from three letters on: bob goes, al stays. For the home \bob the doubled form \\bob
  // must be tried first, or a stray backslash would be left before %USERPROFILE%.
  const Case cases[] = {
      {"bearer token", "sent Bearer abc.def/+= then", "", "sent Bearer *** then"},
      {"signed-in query", "see https://signed.test/p/1?igsh=me&x=2 now", "", "see https://signed.test/p/1?*** now"},
      {"empty signed-in query", "see https://signed.test/p/1? now", "", "see https://signed.test/p/1? now"},
      {"one-letter signed-in query", "see https://signed.test/p/1?a now", "", "see https://signed.test/p/1?*** now"},
      {"cookie header", "Cookie: a=1; theme=dark", "", "Cookie: ***"},
      {"set-cookie assignment", "set-cookie = theme=dark; Path=/", "", "set-cookie = ***"},
      {"authorization header", "Authorization: Basic dXNlcjpwYXNz", "", "Authorization: ***"},
      {"authorization in a quoted text", "'Authorization=Digest u=1' kept", "", "'Authorization=***' kept"},
      {"other site's query", "see https://other.test/p/1?id=7 now", "", "see https://other.test/p/1?id=7 now"},
      {"cookie file option", "--cookies '/a b/c.txt' -f b", "", "--cookies *** -f b"},
      {"home, its forms and the user", "/home/alice/x %2Fhome%2Falice%2Fy \\/home\\/alice\\/z alice", "/home/alice/",
       "~/x ~%2Fy ~\\/z %USERNAME%"},
      {"home with every unreserved mark", "%2Fhome%2Fa-b_c.d~e%2Fy", "/home/a-b_c.d~e", "~%2Fy"},
      {"windows home", "C:\\Users\\Bob\\a and C:/Users/Bob/b", "C:\\Users\\Bob",
       "%USERPROFILE%\\a and %USERPROFILE%/b"},
      {"windows home in json", R"(D:\\Home\\Bob\\a)", R"(D:\Home\Bob)", R"(%USERPROFILE%\\a)"},
      {"longest form first", R"(\\bob\x)", R"(\bob)", R"(%USERPROFILE%\x)"},
      {"another user's windows folder", "C:\\Users\\Carol\\a", "/home/alice", "%USERPROFILE%\\a"},
      {"three-letter user", "bob and al", "/home/bob", "%USERNAME% and al"},
      {"two-letter user", "al and bob", "/home/al", "al and bob"},
      {"path token", "https://cdn.test/dl/abcdef/x https://cdn.test/abc123def456/y", "",
       "https://cdn.test/dl/***/x https://cdn.test/***/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_diagnostic_text(c.text, c.home, signed_in), c.expected) << c.name;
  EXPECT_EQ(scrub_diagnostic_text("https://signed.test/p/1?igsh=me", ""), "https://signed.test/p/1?igsh=me")
      << "no signed-in test, no site is signed in";
}

TEST(DiagnosticScrub, SecretKeys) {
  for (const char* key : {"Cookie", "access_TOKEN", "password", "client_secret", "credentials", "sessionId", "OAuth",
                          "api_key", "apikey", "Api-Key"})
    EXPECT_TRUE(is_diag_secret_key(key)) << key;
  // keyframe contains key and passage contains pass, so matching on those bare pieces would break
  // this list.
  for (const char* key : {"title", "url", "keyframe", "passage", ""}) EXPECT_FALSE(is_diag_secret_key(key)) << key;
}

}  // namespace
}  // namespace vesk

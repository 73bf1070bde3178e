#include "app/telemetry/diag_scrub.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::string home;
  std::string expected;
};

TEST(DiagScrub, CleansSecretsPathsAndNames) {
  const Case cases[] = {
      {"options", "--password hunter2 --username bob", "", "--password *** --username ***"},
      {"quoted option value", "--password=\"a b\" -x", "", "--password=*** -x"},
      {"cookie files and browsers", "--cookies /tmp/c.txt --cookies-from-browser firefox:xyz", "",
       "--cookies *** --cookies-from-browser ***"},
      {"short options of a recorded command", "yt-dlp -u alice -p s3cret https://x.test/v", "",
       "yt-dlp -u *** -p *** https://x.test/v"},
      {"cookie header", "Cookie: a=1; b=2", "", "Cookie: ***"},
      {"set-cookie with equals", "set-cookie=abc", "", "set-cookie=***"},
      {"bare cookie header", "Cookie:", "", "Cookie:***"},
      {"authorization takes the line", "Authorization: Bearer abc.def", "", "Authorization: ***"},
      {"bearer token", "token Bearer abc.def", "", "token Bearer ***"},
      {"secret query parameters", "https://cdn.test/a?access_token=zz&x=1#sig=qq", "",
       "https://cdn.test/a?access_token=***&x=1#sig=***"},
      {"login cookies", "sessionid=abc; ct0=def", "", "sessionid=***; ct0=***"},
      {"no boundary before sid", "xsid=abc", "", "xsid=abc"},
      {"netscape cookie line", ".site.test\tTRUE\t/\tTRUE\t1999999999\tSID\tsecretvalue", "",
       ".site.test\tTRUE\t/\tTRUE\t1999999999\tSID\t***"},
      {"signed-in site query", "got https://www.instagram.com/p/abc/?igsh=personal&utm=x done", "",
       "got https://www.instagram.com/p/abc/?*** done"},
      {"other site query kept", "https://example.test/v?id=7", "", "https://example.test/v?id=7"},
      {"home path", "/home/alice/Videos/a.mp4", "/home/alice", "~/Videos/a.mp4"},
      {"home in capitals", "/HOME/ALICE/x", "/home/alice", "~/x"},
      {"home as a prefix", "/home/alice2/x", "/home/alice", "~2/x"},
      {"user name", "user alice done", "/home/alice", "user %USERNAME% done"},
      {"user name inside words", "malice alice_x", "/home/alice", "malice alice_x"},
      {"short user name", "al is here", "/home/al", "al is here"},
      {"windows user folder", "C:\\Users\\Bob\\file.txt", "", "%USERPROFILE%\\file.txt"},
      {"escaped windows folder", "c:\\\\users\\\\bob", "", "%USERPROFILE%"},
      {"public folder", "C:\\Users\\Public\\x", "", "C:\\Users\\Public\\x"},
      {"options are case-sensitive", "--PASSWORD abc", "", "--PASSWORD abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(diag_scrub(c.text, c.home), c.expected) << c.name;
}

TEST(DiagScrub, DropsSecretKeysAtAnyDepth) {
  Json value = {{"apiKey", "k"},
                {"author", "a"},
                {"outputFolder", "/home/alice/Videos"},
                {"volume", 0.5},
                {"tags", Json::array({"/home/alice", nullptr})},
                {"nested", {{"authToken", "t"}, {"keep", 1}}}};
  Json expected = {
      {"outputFolder", "~/Videos"}, {"volume", 0.5}, {"tags", Json::array({"~", nullptr})}, {"nested", {{"keep", 1}}}};
  EXPECT_EQ(diag_scrub_json(value, "/home/alice"), expected);
}

}  // namespace
}  // namespace vesk

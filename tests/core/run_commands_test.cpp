#include "app/core/run_commands.h"

#include <gtest/gtest.h>

#include <thread>

namespace vesk {
namespace {

using Argv = std::vector<std::string>;
using Lines = std::vector<std::string>;

TEST(RunCommands, ReadableLineLeavesSecretsOut) {
  struct Case {
    Argv argv;
    std::string line;
  };
  const Case cases[] = {
      {{"yt-dlp", "--cookies", "/tmp/c.txt", "-f", "best", "https://x.test/v"}, "yt-dlp -f best https://x.test/v"},
      {{"yt-dlp", "--password=a b", "-f", "best"}, "yt-dlp -f best"},
      {{"yt-dlp", "--cookies-from-browser=firefox", "x"}, "yt-dlp x"},
      {{"yt-dlp", "--username", "bob", "x"}, "yt-dlp x"},
      {{"yt-dlp", "--cookies-from-browser", "--no-part", "x"}, "yt-dlp x"},
      {{"yt-dlp", "x", "--twofactor"}, "yt-dlp x"},
      {{"yt-dlp", "--video-password", "v", "--ap-password", "p", "--ap-username", "u", "x"}, "yt-dlp x"},
      {{"yt-dlp", "--cookiesx", "--password-file", "f"}, "yt-dlp --cookiesx --password-file f"},
      {{"ffmpeg", "-headers", "Cookie: a=b; c=d\r\n", "-i", "u"}, "ffmpeg -headers \"Cookie: \" -i u"},
      {{"ffmpeg", "-headers", "cookie:a=b"}, "ffmpeg -headers cookie:"},
      {{"x", "h='AUTHORIZATION:tok'rest"}, "x h='AUTHORIZATION:'rest"},
      {{"x", "Authorization: Bearer t\"Cookie\t:\tk'z"}, "x \"Authorization: \"Cookie\t:\t'z\""},
      {{"x", "Cookies: kept"}, "x \"Cookies: kept\""},
      {{"ffmpeg", "-i", "/tmp/my dir/in.mp4", "", "a\"b"}, "ffmpeg -i \"/tmp/my dir/in.mp4\" \"\" \"a\"b\""},
      {{"--password", "x"}, ""},
      {{}, ""},
      // Every spelling the download tools take for a credential.
      {{"yt-dlp", "-p", "s1", "-u", "bob", "-2", "123", "x"}, "yt-dlp x"},
      {{"/usr/bin/yt-dlp", "-ps1", "-ubob", "-2123", "x"}, "/usr/bin/yt-dlp x"},
      {{"gallery-dl", "--passw", "s1", "--user=bob", "x"}, "gallery-dl x"},
      {{"yt-dlp", "--video-pass=s1", "--client-certificate-password", "s2", "x"}, "yt-dlp x"},
      {{"yt-dlp", "--", "http://bob:s1@media.test/v?x=1"}, "yt-dlp -- http://bob:***@media.test/v?x=1"},
      // A value the runner cut at blanks inside single quotes goes whole.
      {{"yt-dlp", "--password", "'two", "words", "s1'", "x"}, "yt-dlp x"},
      {{"yt-dlp", "--password='two", "s1'", "-p's2", "s3'", "x"}, "yt-dlp x"},
      {{"gallery-dl", "-o", "'password=two", "s1'", "x"}, "gallery-dl -o 'password=*** x"},
      {{"yt-dlp", "--password", "'s1", "x"}, "yt-dlp x"},
      {{"yt-dlp", "-f", "'best", "x'"}, "yt-dlp -f 'best x'"},
      // Attached values only for the download tools' own short options.
      {{"ffmpeg", "-pix_fmt", "yuv420p", "-i", "u"}, "ffmpeg -pix_fmt yuv420p -i u"},
      // gallery-dl settings holding a secret, and a command that prints one.
      {{"gallery-dl", "-o", "extractor.password=s1", "--option", "api-key=s2", "-o", "directory=[]", "x"},
       "gallery-dl -o extractor.password=*** --option api-key=*** -o directory=[] x"},
      {{"yt-dlp", "--netrc-cmd", "pass show s1", "--netrc", "x"}, "yt-dlp --netrc x"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_run_argv(c.argv), c.line) << c.line;
}

TEST(RunCommands, CollapsesRetriesOfOneProgram) {
  struct Case {
    Lines in;
    Lines out;
  };
  const Case cases[] = {
      {{"yt-dlp a", "yt-dlp b", "yt-dlp c", "ffmpeg d"}, {"yt-dlp c", "ffmpeg d"}},
      {{"\"/opt/my tools/yt-dlp\" a", "\"/opt/my tools/yt-dlp\" b", "\"/opt/my tools/ffmpeg\" c"},
       {"\"/opt/my tools/yt-dlp\" b", "\"/opt/my tools/ffmpeg\" c"}},
      {{"", "a x", "", "a y"}, {"a y"}},
      {{"a", "b", "a"}, {"a", "b", "a"}},
      {{"gifsicle"}, {"gifsicle"}},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_retry_commands(c.in), c.out);
  EXPECT_EQ(run_line_program("\"/a b/c\" -x"), "/a b/c");
  EXPECT_EQ(run_line_program("\"a\"b\" -x"), "a\"b");
}

TEST(RunCommands, ListLifecycle) {
  RunCommands runs;
  EXPECT_EQ(runs.read(), (Json{{"ok", true}, {"commands", Json::array()}}));

  // One job: three yt-dlp attempts with other cookie sources, then ffmpeg.
  runs.record({"yt-dlp", "--cookies", "a.txt", "u"});
  runs.record({"yt-dlp", "--cookies-from-browser", "firefox", "u"});
  runs.record({"yt-dlp", "u"});
  runs.record({"ffmpeg", "-i", "in", "out"});
  Json first = runs.read();
  EXPECT_EQ(first["commands"], Json::array({"yt-dlp u", "ffmpeg -i in out"}));
  EXPECT_EQ(runs.read(), first);  // reading seals, it does not clear

  // The next start begins a new list.
  runs.record({"gifsicle", "x"});
  EXPECT_EQ(runs.read()["commands"], Json::array({"gifsicle x"}));

  // Two jobs without a read in between: both, the newest 20 of 25 starts.
  for (int i = 0; i < 25; ++i) runs.record({"prog" + std::to_string(i)});
  Lines held = runs.lines();
  ASSERT_EQ(held.size(), kRunCommandsMax);
  EXPECT_EQ(held.front(), "prog5");
  EXPECT_EQ(held.back(), "prog24");

  // A start that leaves nothing after the secrets still opens a new list.
  runs.read();
  runs.record({"--password", "x"});
  EXPECT_TRUE(runs.lines().empty());
}

TEST(RunCommands, RecordersAndReadersOnManyThreads) {
  RunCommands runs;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&runs, t] {
      for (int i = 0; i < 200; ++i) {
        runs.record({"p" + std::to_string(t), std::to_string(i)});
        if (i % 50 == 0) runs.read();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(runs.lines().size(), kRunCommandsMax);
  EXPECT_TRUE(runs.read()["ok"].get<bool>());
}

}  // namespace
}  // namespace vesk

/*
 * Pins what the scrubber removes from diagnostic text and, just as much, what it must leave
 * readable. Tables of rows go through diag_scrub, which masks secrets with "***", the home folder
 * with "~" and the user name with "%USERNAME%". diag_scrub_json is then checked on nested values,
 * where it drops whole members by key and cleans the texts that remain. The rows don't depend on
 * each other, so a new rule needs a row for what it catches and one for the nearest text it must
 * spare.
 */
#include "app/telemetry/diag_scrub.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// An empty home means that no home folder or user name is known, so such a row tests the rules
// that work without them. The name is printed when the row fails.
struct Case {
  const char* name;
  std::string text;
  std::string home;
  std::string expected;
};

TEST(DiagScrub, CleansSecretsPathsAndNames) {
  // Many rows come in pairs that fix a limit. The user name is replaced from three letters on, in
  // any case, but not inside a word, and "_" counts as part of one: "bob" goes, while "al" and
  // "alice_x" stay. The home folder has no such limit, so "/home/alice2/x" becomes "~2/x".
  // "Authorization:" masks the rest of its line, a lone "Bearer" just its token. The Instagram
  // link loses its whole query, while other links lose the values of secret parameters.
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
      {"three-letter user name", "bob is here, Bob too", "/home/bob", "%USERNAME% is here, %USERNAME% too"},
      {"windows user folder", "C:\\Users\\Bob\\file.txt", "", "%USERPROFILE%\\file.txt"},
      {"escaped windows folder", "c:\\\\users\\\\bob", "", "%USERPROFILE%"},
      {"public folder", "C:\\Users\\Public\\x", "", "C:\\Users\\Public\\x"},
      {"options are case-sensitive", "--PASSWORD abc", "", "--PASSWORD abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(diag_scrub(c.text, c.home), c.expected) << c.name;
}

// Secrets that once left in the diagnostic zip, the problem report and the
// crash report, each planted where it was found: none of them may remain,
// and what stands around them stays readable.
TEST(DiagScrub, EverySecretThatOnceGotOutStaysIn) {
  // The key, the quotes and their escaping survive, so a cleaned command or JSON text can still be
  // read as one. Length alone does not decide about a path segment: the eleven characters after
  // "/dl/" are masked, the eleven after "/watch/" are a video id and stay.
  const Case cases[] = {
      {"gallery-dl option with a dotted key", "gallery-dl -o extractor.password=Pl4nted1 https://x.test/a", "",
       "gallery-dl -o extractor.password=*** https://x.test/a"},
      {"gallery-dl long option", "gallery-dl --option password=Pl4nted2 https://x.test/a", "",
       "gallery-dl --option password=*** https://x.test/a"},
      {"gallery-dl option attached", "gallery-dl -oextractor.twitter.api-key=Pl4nted3 --option=\"token=Pl4nted4\"", "",
       "gallery-dl -oextractor.twitter.api-key=*** --option=\"token=***\""},
      {"api key header", "[HTTP] X-Api-Key: Pl4nted5", "", "[HTTP] X-Api-Key: ***"},
      {"JSON member in a log line", "[INFO] body {\"user\": \"me\", \"password\": \"Pl4nted6\"}", "",
       "[INFO] body {\"user\": \"me\", \"password\": \"***\"}"},
      {"escaped JSON member", "{\"line\": \"{\\\"api_key\\\": \\\"Pl4nted7\\\"}\"}", "",
       "{\"line\": \"{\\\"api_key\\\": \\\"***\\\"}\"}"},
      {"netrc command", "yt-dlp --netrc-cmd \"echo machine x login me password Pl4nted8\" URL", "",
       "yt-dlp --netrc-cmd *** URL"},
      {"token in a link's path", "GET https://files.test/dl/Pl4nted9xyz/clip.mp4", "",
       "GET https://files.test/dl/***/clip.mp4"},
      {"long token segment", "GET https://cdn.test/v/aB3dE5fG7hJ9kL1mN3pQ5rS7tU9/x.mp4", "",
       "GET https://cdn.test/v/***/x.mp4"},
      {"home URL-encoded", "file=%2Fhome%2Falice%2FVideos%2Fa.mp4", "/home/alice", "file=~%2FVideos%2Fa.mp4"},
      {"home JSON-escaped", "{\"path\": \"\\/home\\/alice\\/a.mp4\"}", "/home/alice", "{\"path\": \"~\\/a.mp4\"}"},
      {"token of twelve characters", "GET https://files.test/s/Pl4nted9k1zQ/clip.mp4", "",
       "GET https://files.test/s/***/clip.mp4"},
      {"cookie file in single quotes", "yt-dlp --cookies '/home/bob/my Pl4nted.txt' URL", "",
       "yt-dlp --cookies *** URL"},
      {"argument array in a JSON text", R"(["yt-dlp","--password","Pl4ntedA","URL"])", "",
       R"(["yt-dlp","--password","***","URL"])"},
      {"service key assigned", "SUPABASE_KEY=Pl4ntedB", "", "SUPABASE_KEY=***"},
      {"map of a script", "{'password': 'Pl4ntedC'}", "", "{'password': '***'}"},
      {"curl's user and password", "curl -u alice:Pl4ntedD https://x.test", "", "curl -u *** https://x.test"},
      // Kept: the netrc switch alone, a short video id, ordinary members.
      {"netrc switch", "yt-dlp --netrc https://x.test/v", "", "yt-dlp --netrc https://x.test/v"},
      {"video id", "https://www.youtube.com/watch/dQw4w9WgXcQ", "", "https://www.youtube.com/watch/dQw4w9WgXcQ"},
      {"plain member", "{\"title\": \"A film\"}", "", "{\"title\": \"A film\"}"},
  };
  for (const Case& c : cases) {
    std::string scrubbed = diag_scrub(c.text, c.home);
    EXPECT_EQ(scrubbed, c.expected) << c.name;
    // Each planted value contains this mark, so a secret that slipped into an expected text by
    // mistake would still be caught here.
    EXPECT_EQ(scrubbed.find("Pl4nted"), std::string::npos) << c.name;
    // The user name is derived from the home folder, so its absence can be demanded just where a
    // home is given.
    if (!c.home.empty()) {
      EXPECT_EQ(scrubbed.find("alice"), std::string::npos) << c.name;
    }
  }
}

TEST(DiagScrub, DropsSecretKeysAtAnyDepth) {
  // Keys are matched broadly: "author" goes along with "apiKey" and "authToken". A dropped member
  // disappears with its key instead of being masked. Numbers and null pass through unchanged, and
  // texts inside arrays are cleaned as well.
  Json value = {{"apiKey", "k"},
                {"author", "a"},
                {"outputFolder", "/home/alice/Videos"},
                {"volume", 0.5},
                {"tags", Json::array({"/home/alice", nullptr})},
                {"nested", {{"authToken", "t"}, {"keep", 1}}}};
  Json expected = {
      {"outputFolder", "~/Videos"}, {"volume", 0.5}, {"tags", Json::array({"~", nullptr})}, {"nested", {{"keep", 1}}}};
  EXPECT_EQ(diag_scrub_json(value, "/home/alice"), expected);
  // An array of texts is an argument list.
  EXPECT_EQ(diag_scrub_json(Json{{"argv", {"yt-dlp", "--password", "Pl4nted", "/home/alice/a.mp4"}}}, "/home/alice"),
            (Json{{"argv", {"yt-dlp", "--password", "***", "~/a.mp4"}}}));
}

}  // namespace
}  // namespace vesk

// The local video server on the wire, driven with the real curl, and under
// clients that read its bodies slowly.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "app/core/json_values.h"
#include "app/previews/video_server.h"
#include "tests/support/client_flood.h"
#include "tests/support/curl_call.h"
#include "tests/support/eventually.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::curl_call;

// The one origin the server is told to serve. Nothing has to listen there: curl only sends it as a
// header, and the answers are compared with it.
constexpr char kPageOrigin[] = "http://127.0.0.1:45123";

// Byte i is (i * 7 + i / 251) mod 256. The first term alone would repeat every 256 bytes; the
// second breaks that, so byte 0 is 0 but byte 256 is 1792 + 1 = 1793, which gives 1. A slice taken
// 256 bytes too early or too late therefore does not compare equal.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// "http://127.0.0.1:<port>/video/<token>" without the time parameter.
std::string base_of(const std::string& url) { return url.substr(0, url.find('?')); }

// One server and one file answer every row, so no request may leave anything behind that changes
// the next answer. The ending is in capitals on purpose: the content type has to be found whatever
// the case of the extension.
TEST(VideoServer, CurlTable) {
  test::TempDir dir;
  const std::string bytes = pattern_bytes(300000);
  test::write_file(dir / "clip.MKV", bytes);
  VideoServer server(kPageOrigin);
  server.set_file(dir / "clip.MKV");
  const std::string url = server.url();
  // The token is the last path segment once the query is cut off, which is what the token rows and
  // the check at the end of the test rely on.
  const std::string base = base_of(url);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string size = std::to_string(bytes.size());
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> args;
    int status;
    std::string content_range;  // "" = none expected
    std::string body;           // expected body
    std::string allow_origin;   // expected Access-Control-Allow-Origin ("" = none)
  };
  const std::vector<Case> cases = {
      {"full GET", url, {}, 200, "", bytes, ""},
      {"no time parameter", base, {}, 200, "", bytes, ""},
      {"range", url, {"-H", "Range: bytes=100-199"}, 206, "bytes 100-199/" + size, bytes.substr(100, 100), ""},
      {"open range", url, {"-H", "Range: bytes=299000-"}, 206, "bytes 299000-299999/" + size, bytes.substr(299000), ""},
      {"end pulled back",
       url,
       {"-H", "Range: bytes=299990-999999"},
       206,
       "bytes 299990-299999/" + size,
       bytes.substr(299990),
       ""},
      {"suffix range", url, {"-H", "Range: bytes=-500"}, 206, "bytes 299500-299999/" + size, bytes.substr(299500), ""},
      {"start beyond size", url, {"-H", "Range: bytes=300000-"}, 416, "bytes */" + size, "", ""},
      {"start after end", url, {"-H", "Range: bytes=20-10"}, 416, "bytes */" + size, "", ""},
      {"letters", url, {"-H", "Range: bytes=abc-"}, 416, "bytes */" + size, "", ""},
      {"unparsable range, wrong Host",
       url,
       {"-H", "Range: bytes=20-10", "-H", "Host: attacker.example:" + std::to_string(server.port())},
       403,
       "",
       "",
       ""},
      {"unparsable range, wrong token",
       origin + "/video/0123456789abcdef0123456789abcdef",
       {"-H", "Range: bytes=abc-"},
       404,
       "",
       "",
       ""},
      {"list of ranges", url, {"-H", "Range: bytes=0-9,20-29"}, 500, "", "Invalid Range header", ""},
      {"wrong token", origin + "/video/0123456789abcdef0123456789abcdef", {}, 404, "", "", ""},
      {"no token", origin + "/video", {}, 404, "", "", ""},
      {"token as a query", origin + "/video?" + base.substr(base.rfind('/') + 1), {}, 404, "", "", ""},
      {"path outside the file", base + "/../../../../etc/passwd", {}, 404, "", "", ""},
      {"system file", origin + "/etc/passwd", {}, 404, "", "", ""},
      {"wrong Host", url, {"-H", "Host: attacker.example:" + std::to_string(server.port())}, 403, "", "", ""},
      {"localhost Host", url, {"-H", "Host: localhost:" + std::to_string(server.port())}, 403, "", "", ""},
      {"another origin", url, {"-H", "Origin: http://evil.example"}, 200, "", bytes, ""},
      {"the page's origin", url, {"-H", std::string("Origin: ") + kPageOrigin}, 200, "", bytes, kPageOrigin},
      {"HEAD", url, {"-I"}, 200, "", "", ""},
      {"HEAD of a range", url, {"-I", "-H", "Range: bytes=0-9"}, 206, "bytes 0-9/" + size, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::CurlAnswer a = curl_call(c.url, c.args);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("content-range"), c.content_range);
    const bool head = !c.args.empty() && c.args[0] == "-I";  // curl writes the head as the body
    if (!head) {
      // Compared as a bool so that a mismatch prints the length and not up to 300000 bytes of
      // binary data.
      EXPECT_EQ(a.body == c.body, true) << a.body.size() << " bytes";
    }
    EXPECT_EQ(a.header("access-control-allow-origin"), c.allow_origin);
    // Every answer must state its length, refusals and HEAD included. Being an ASSERT, this ends
    // the whole table at the first answer without one.
    ASSERT_TRUE(a.has("content-length"));
    if (!head) {
      EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
    }
    // Picks the answers that carry the whole file. HEAD also gives 200, but its expected body is
    // "", so it does not get in here.
    if (a.status == 200 && c.body == bytes) {
      EXPECT_EQ(a.header("content-type"), "video/x-matroska");
      EXPECT_EQ(a.header("accept-ranges"), "bytes");
    }
  }
  // The loop skips the length of HEAD answers, because there curl's output is the head itself. A
  // HEAD must announce what the GET would send: 300000 for the file, 10 for bytes 0 to 9.
  EXPECT_EQ(curl_call(url, {"-I"}).header("content-length"), size);
  EXPECT_EQ(curl_call(url, {"-I", "-H", "Range: bytes=0-9"}).header("content-length"), "10");

  // Preflight: only the page's own origin is granted anything.
  test::CurlAnswer mine = curl_call(url, {"-X", "OPTIONS", "-H", std::string("Origin: ") + kPageOrigin});
  EXPECT_EQ(mine.header("access-control-allow-origin"), kPageOrigin);
  EXPECT_EQ(mine.header("access-control-allow-headers"), "Range");
  EXPECT_EQ(mine.header("access-control-allow-methods"), "GET, HEAD, OPTIONS");
  // The grant depends on who asks, so a cache must not hand this answer to another origin.
  EXPECT_EQ(mine.header("vary"), "Origin");
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine.header("content-length"), "0");
  test::CurlAnswer other = curl_call(url, {"-X", "OPTIONS", "-H", "Origin: http://evil.example"});
  // A foreign origin is not turned away by status: it gets 200 as well, and it is the lack of the
  // allow headers that makes a browser hold the page back.
  EXPECT_FALSE(other.has("access-control-allow-origin"));
  EXPECT_FALSE(other.has("access-control-allow-methods"));
  EXPECT_FALSE(other.has("vary"));
  EXPECT_EQ(other.status, 200);
  // The file's address carries 128 random bits.
  const std::string token = base.substr(base.rfind('/') + 1);
  // 32 hexadecimal digits at 4 bits each make the 128 bits.
  EXPECT_EQ(token.size(), 32u) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

TEST(VideoServer, BadFiles) {
  test::TempDir dir;
  // Nobody holds the other end of this pipe, so a plain blocking open for reading would never
  // return. The refusal has to come from the file's type.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  test::write_file(dir / "empty.mp4", "");
  fs::create_directory(dir / "folder.mp4");
  VideoServerSlot slot;
  struct Case {
    fs::path file;
    std::string error;
  };
  // An empty path gets the same message as a file that is not there. Folder and pipe are told
  // apart, so the type is examined and not just whether the path exists.
  for (const Case& c : std::vector<Case>{{"", "File not found"},
                                         {dir / "missing.mp4", "File not found"},
                                         {dir / "folder.mp4", "A folder cannot be played"},
                                         {dir / "pipe.mp4", "Not a regular file"}}) {
    SCOPED_TRACE(c.file.string());
    // A refusal has the same three keys as a success, with url left empty, so a caller can read
    // url without asking first.
    EXPECT_EQ(slot.start(c.file.string(), kPageOrigin), (Json{{"ok", false}, {"error", c.error}, {"url", ""}}));
  }
  // An empty file plays as an empty body; any range of it is unsatisfiable.
  Json started = slot.start((dir / "empty.mp4").string(), kPageOrigin);
  ASSERT_EQ(started["ok"], true) << started.dump();
  std::string url = started["url"];
  test::CurlAnswer whole = curl_call(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("content-length"), "0");
  test::CurlAnswer range = curl_call(url, {"-H", "Range: bytes=0-"});
  // A file of size 0 has no first byte, so even "bytes=0-", which fits every other file, cannot be
  // met.
  EXPECT_EQ(range.status, 416);
  EXPECT_EQ(range.header("content-range"), "bytes */0");
  // A FIFO put in the served file's place later is not opened (no hang).
  fs::remove(dir / "empty.mp4");
  // The server is still running and still holds this path, so the 404 below shows that the file's
  // type is looked at again on each request, not only at the start.
  ASSERT_EQ(::mkfifo((dir / "empty.mp4").c_str(), 0600), 0);
  EXPECT_EQ(curl_call(url).status, 404);
  slot.stop();
}

TEST(VideoServer, SwitchStopAndRestart) {
  test::TempDir dir;
  test::write_file(dir / "a.mp4", "first file");
  test::write_file(dir / "b.opus", "second");
  VideoServerSlot slot;
  Json a = slot.start((dir / "a.mp4").string(), kPageOrigin);
  Json b = slot.start((dir / "b.opus").string(), kPageOrigin);
  ASSERT_EQ(a["ok"], true);
  ASSERT_EQ(b["ok"], true);
  // The port and the token stay the same: a second start swaps the file behind the running server,
  // and the two addresses can differ only in the time parameter.
  EXPECT_EQ(base_of(a["url"]), base_of(b["url"]));
  test::CurlAnswer second = curl_call(b["url"]);
  EXPECT_EQ(second.body, "second");
  // The type follows the switch too: it is that of b.opus and not of the file the server was
  // started with.
  EXPECT_EQ(second.header("content-type"), "audio/ogg");
  // A refused start leaves the running server and its file alone.
  EXPECT_EQ(slot.start((dir / "none.mp4").string(), kPageOrigin)["ok"], false);
  EXPECT_EQ(curl_call(b["url"]).body, "second");
  // A file deleted after its start: 404.
  fs::remove(dir / "b.opus");
  EXPECT_EQ(curl_call(b["url"]).status, 404);

  EXPECT_EQ(slot.stop(), (Json{{"ok", true}}));
  EXPECT_EQ(curl_call(b["url"]).status, 0);  // nothing listens any more
  // Stopping with nothing running is a success as well, so callers need not keep track of the
  // state.
  EXPECT_EQ(slot.stop(), (Json{{"ok", true}}));
  Json again = slot.start((dir / "a.mp4").string(), kPageOrigin);
  ASSERT_EQ(again["ok"], true);
  // An address from before the stop cannot reach the file of the new server, although the port is
  // the same.
  EXPECT_NE(base_of(again["url"]), base_of(a["url"]));  // a new token
  for (const Json& started : {a, again})                // on the port the slot holds for the page's policy
    EXPECT_TRUE(started["url"].get<std::string>().starts_with(slot.origin() + "/video/")) << started;
  EXPECT_EQ(curl_call(again["url"]).body, "first file");
  slot.stop();
}

// The ending is matched without regard to case, and a name without any ending still gets a video
// type, so the player always has one to try.
TEST(VideoServer, ContentTypes) {
  for (auto [name, type] : std::vector<std::pair<std::string, std::string>>{{"clip.MKV", "video/x-matroska"},
                                                                            {"clip.ts", "video/mp4"},
                                                                            {"noext", "video/mp4"},
                                                                            {"song.opus", "audio/ogg"},
                                                                            {"a.webm", "video/webm"},
                                                                            {"b.FLAC", "audio/flac"}})
    EXPECT_EQ(video_content_type(name), type) << name;
}

// A hundred clients that ask for the whole body of a 16 MiB file and read
// 4 KiB of it every 3 s, opened again as soon as they are dropped: the
// player's range requests meanwhile are all answered at once, each slow
// reader is cut once it stays below the minimum pace, and the attack takes
// at most 300 MB of the process's memory.
TEST(VideoServerUnderFlood, SlowReadersOfTheBodyNeverStopThePlayer) {
  using namespace std::chrono_literals;
  test::TempDir dir;
  {
    // The inner scope closes the stream, which flushes the last block: the file has its full 16
    // MiB before the server is given it.
    std::ofstream video(dir / "clip.mp4", std::ios::binary);
    std::string block(1 << 20, '\x42');
    for (int i = 0; i < 16; ++i) video << block;
  }
  VideoServer server("");
  server.set_file(dir / "clip.mp4");
  std::string url = server.url();
  std::string path = url.substr(url.find("/video/"));
  // The idle level must be read before the flood exists; everything above it is put down to the
  // slow clients.
  std::uint64_t idle = test::tree_resident_bytes();
  test::TreeMemoryPeak memory;
  test::FloodOptions attack;
  attack.port = server.port();
  attack.count = 100;
  attack.kind = test::FloodKind::SlowReader;
  attack.request = test::plain_request(server.port(), path);
  // At 4 KiB every 3 s the 16 MiB body needs 4096 reads, well over three hours, so no client
  // finishes within this test and the server has to be the one that ends the connection.
  attack.read_bytes = 4096;
  attack.pace = 3s;
  attack.give_up_after = 40s;
  attack.reconnect = true;
  test::ClientFlood flood(attack);
  // Without this wait the first player requests could arrive before the flood and be answered on
  // an idle server.
  ASSERT_TRUE(test::eventually([&] { return flood.connected(); }));
  int late = 0;
  int asked = 0;
  for (auto until = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < until; ++asked) {
    // A new client each round means a new connection, so every request must be accepted in the
    // midst of the flood and cannot ride on one opened earlier. The 3 s limits turn a blocked
    // server into a late answer instead of a hang.
    httplib::Client player("127.0.0.1", server.port());
    player.set_connection_timeout(3, 0);
    player.set_read_timeout(3, 0);
    auto result = player.Get(path, {{"Range", "bytes=0-65535"}});
    // The range is inclusive, so 0-65535 is 65536 bytes. No answer, another status and a short
    // body all count as late.
    late += result && result->status == 206 && result->body.size() == 65536 ? 0 : 1;
  }
  EXPECT_EQ(late, 0) << "of " << asked;
  // Dropped clients connect again and can be dropped again, so the count may pass 100; hence "at
  // least".
  EXPECT_TRUE(test::eventually([&] { return flood.dropped_by_server() >= 100; }, 30s)) << flood.dropped_by_server();
  // The values are unsigned: a peak below the idle level would wrap round to a huge growth. Taking
  // the larger one first makes it 0.
  std::uint64_t growth = std::max(memory.stop(), idle) - idle;
  EXPECT_LT(growth, test::memory_growth_bound(std::uint64_t{300} << 20)) << (growth >> 20) << " MB";
}

}  // namespace
}  // namespace vesk

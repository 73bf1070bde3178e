// The extension socket end to end: real Unix sockets in a private runtime
// folder, the real server threads, and the real bridge program.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/core/json_parse.h"
#include "app/extension/bridge_relay.h"
#include "app/extension/extension_frame.h"
#include "app/extension/extension_server.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "tests/extension/server_fixture.h"
#include "tests/sessions/sessions_fixture.h"
#include "tests/support/client_flood.h"
#include "tests/support/eventually.h"
#include "tests/support/processes.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using test::server_socket;
test::HookPage& shared_page() { return test::server_page(); }

// One connection: connects (waiting for the acceptors), writes `bytes`,
// and then reads until the server closes.
class Client {
 public:
  explicit Client(int attempts = 200) {
    std::string path = server_socket();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    for (int attempt = 0; attempt < attempts; ++attempt) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void send(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close before reading it all
      sent += static_cast<std::size_t>(n);
    }
  }
  void end_writing() const { ::shutdown(fd_, SHUT_WR); }
  std::string read_to_end() const {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

// The reply of one whole exchange, or null when the server sent nothing.
Json exchange(const std::string& bytes, bool end_writing = false) {
  Client client;
  EXPECT_TRUE(client.connected());
  client.send(bytes);
  if (end_writing) client.end_writing();
  std::string reply = client.read_to_end();
  if (reply.empty()) return nullptr;
  EXPECT_EQ(frame_length_of(reply), reply.size() - 4);
  return parse_json_exact(reply.substr(4));
}

class ExtensionServer : public test::SessionsWorld {
 protected:
  ExtensionServer() { shared_page().reset(); }
  test::ServedExtension served;
};

const Json kMalformed{{"ok", false}, {"code", "BAD_REQUEST"}, {"message", "Malformed JSON."}};
const Json kOutOfBounds{{"ok", false}, {"code", "BAD_REQUEST"}, {"message", "Message length out of bounds."}};

Json without_server_keys(Json reply) {
  reply.erase("needsSession");
  reply.erase("extPrefsAt");
  return reply;
}

TEST_F(ExtensionServer, PingBeforeThePageIsReadyWithTheAddedKeys) {
  std::ofstream(root / "documents" / "app_settings.json") << R"({"extPrefsAt": 1700000000123})";
  Json reply = exchange(encode_frame(R"({"type": "ping"})"));
  EXPECT_EQ(reply["ready"], false);
  EXPECT_EQ(reply["extPrefsAt"], 1700000000123LL);
  ASSERT_TRUE(reply["needsSession"].is_array());
  EXPECT_EQ(reply["needsSession"].size(), 12u);
  EXPECT_TRUE(std::is_sorted(reply["needsSession"].begin(), reply["needsSession"].end()));
  std::ofstream(root / "documents" / "app_settings.json") << R"({"extPrefsAt": 1.5})";
  EXPECT_FALSE(exchange(encode_frame(R"({"type": "ping"})")).contains("extPrefsAt"));
}

TEST_F(ExtensionServer, FramesThatAreRefusedOrDropped) {
  struct Case {
    const char* what;
    std::string bytes;
    Json reply;
  };
  const Case cases[] = {
      {"zero length", frame_length_bytes(0), kOutOfBounds},
      {"one byte over the limit, body unsent", frame_length_bytes(kExtensionMaxMessageBytes + 1), kOutOfBounds},
      {"a lone 0xFF byte", encode_frame("\xff"), kMalformed},
      {"a cut document", encode_frame(R"({"type": )"), kMalformed},
      {"a byte-order mark", encode_frame("\xEF\xBB\xBF{\"type\": \"ping\"}"), kMalformed},
      {"nesting past the cap", encode_frame(std::string(200000, '[') + std::string(200000, ']')), kMalformed},
      {"a JSON array", encode_frame("[1]"),
       Json{{"ok", false}, {"code", "BAD_REQUEST"}, {"message", "Expected a JSON object."}}},
      {"header only", frame_length_bytes(20), nullptr},
      {"body cut short", frame_length_bytes(20) + "0123456789", nullptr},
      {"nothing at all", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json reply = exchange(c.bytes, true);
    EXPECT_EQ(reply.is_null() ? reply : without_server_keys(reply), c.reply);
  }
}

TEST_F(ExtensionServer, LargestBodyIsReadAndOnlyTheFirstFrameAnswered) {
  std::string head = R"({"type": "ping", "pad": ")";
  std::string body = head + std::string(kExtensionMaxMessageBytes - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(body.size(), kExtensionMaxMessageBytes);
  EXPECT_EQ(exchange(encode_frame(body))["app"], "Vesk");
  Client client;
  client.send(encode_frame(R"({"type": "ping"})") + encode_frame(R"({"type": "presets"})"));
  std::string reply = client.read_to_end();
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(frame_length_of(reply), reply.size() - 4);
  EXPECT_EQ(parse_json_exact(reply.substr(4))["app"], "Vesk");
}

TEST_F(ExtensionServer, SilentClientsDelayNoOne) {
  // More silent clients than acceptors, and a slow one that sent half a header.
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 6; ++i) silent.push_back(std::make_unique<Client>());
  silent.back()->send(std::string("\x10\x00", 2));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange(encode_frame(R"({"type": "ping"})"))["ok"], true);
  // Their connections end unanswered once their time is up.
  for (auto& client : silent) EXPECT_EQ(client->read_to_end(), "");
}

// Silent clients that come back as soon as they are dropped, more of them
// than the acceptors and more than any bound on serving threads, then a
// burst of pings all at once, each with a single try to connect: every ping
// is answered.
TEST_F(ExtensionServer, SilentFloodAndPingBurstAreAllServed) {
  test::FloodOptions attack;
  attack.unix_path = server_socket();
  attack.count = 80;
  attack.kind = test::FloodKind::Silent;
  attack.give_up_after = std::chrono::seconds(30);
  attack.reconnect = true;
  test::ClientFlood flood(attack);
  // Once the first silent ones were dropped, the flood is at full strength.
  ASSERT_TRUE(test::eventually([&] { return flood.connected() && flood.dropped_by_server() >= 80; }));
  int answered = 0;
  for (int i = 0; i < 20; ++i) answered += exchange(encode_frame(R"({"type": "ping"})"))["ok"] == true ? 1 : 0;
  EXPECT_EQ(answered, 20);
  flood.stop();

  std::atomic<int> burst_answered{0};
  std::vector<std::thread> pings;
  for (int i = 0; i < 1000; ++i)
    pings.emplace_back([&] {
      Client client(1);
      if (!client.connected()) return;
      client.send(encode_frame(R"({"type": "ping"})"));
      std::string reply = client.read_to_end();
      if (reply.size() > 4 && parse_json_exact(reply.substr(4))["ok"] == true) ++burst_answered;
    });
  for (auto& t : pings) t.join();
  EXPECT_EQ(burst_answered.load(), 1000);
}

// A client that sends its frame a byte every 100 ms, each byte well within
// any wait for the next one, is cut at the request deadline: never
// answered, its connection closed before the frame could end.
TEST_F(ExtensionServer, AFrameTricklingPastTheDeadlineIsCut) {
  Client client;
  ASSERT_TRUE(client.connected());
  std::string frame = encode_frame(R"({"type": "ping", "pad": ")" + std::string(30, 'a') + "\"}");
  auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  for (; sent < frame.size(); ++sent) {
    if (::send(client.fd(), frame.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{client.fd(), POLLRDHUP, 0};
    if (::poll(&p, 1, 100) > 0) break;
  }
  EXPECT_LT(sent, frame.size()) << "the whole frame went in";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(client.read_to_end(), "");
}

// Floods that once cost a thread each, or memory: silent clients that come
// back as soon as they are dropped, clients that trickle their frames, and
// clients that announce the largest frame and send half of it. The
// process's threads and memory stay within their bounds and pings are
// answered throughout.
TEST_F(ExtensionServer, FloodsHoldNeitherThreadsNorMemory) {
  std::size_t threads_before = test::process_thread_count();
  std::uint64_t idle = test::tree_resident_bytes();
  test::TreeMemoryPeak memory;
  test::FloodOptions silent;
  silent.unix_path = server_socket();
  silent.count = 1000;
  silent.kind = test::FloodKind::Silent;
  silent.give_up_after = std::chrono::seconds(30);
  silent.reconnect = true;
  test::FloodOptions trickling = silent;
  trickling.count = 300;
  trickling.kind = test::FloodKind::SlowHeaders;
  test::ClientFlood silent_flood(silent);
  test::ClientFlood trickling_flood(trickling);
  std::vector<std::unique_ptr<Client>> halves;
  std::string half = frame_length_bytes(kExtensionMaxMessageBytes) + std::string(kExtensionMaxMessageBytes / 2, 'a');
  for (int i = 0; i < 200; ++i) {
    halves.push_back(std::make_unique<Client>());
    halves.back()->send(half);
  }
  ASSERT_TRUE(test::eventually([&] { return silent_flood.connected() && trickling_flood.connected(); }));
  std::size_t most_threads = 0;
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    answered += exchange(encode_frame(R"({"type": "ping"})"))["ok"] == true ? 1 : 0;
    most_threads = std::max(most_threads, test::process_thread_count());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::uint64_t growth = std::max(memory.stop(), idle) - idle;
  EXPECT_EQ(answered, 20);
  EXPECT_LT(most_threads, threads_before + 40) << threads_before << " before";
  EXPECT_LT(growth, test::memory_growth_bound(std::uint64_t{300} << 20)) << (growth >> 20) << " MB";
  for (auto& client : halves) EXPECT_EQ(client->read_to_end(), "");
}

TEST_F(ExtensionServer, BridgeProgramRelaysBrowserMessages) {
  const char* build_dir = VESK_TEST_BUILD_DIR;
  shared_page().answer("veskGetPresets", R"([{"id": "p1", "name": "Caf\u00e9"}])");
  auto native = [](const std::string& body) {
    std::string out(4, '\0');
    auto length = static_cast<std::uint32_t>(body.size());
    std::memcpy(out.data(), &length, 4);
    return out + body;
  };
  auto result = process::run_capture({std::string(build_dir) + "/bridge/vesk_bridge"}, std::chrono::seconds(60),
                                     native(R"({"type": "ping"})") + native(R"({"type": "presets"})"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::vector<Json> replies;
  for (std::size_t at = 0; at + 4 <= result.out.size();) {
    std::uint32_t length = 0;
    std::memcpy(&length, result.out.data() + at, 4);
    replies.push_back(parse_json_exact(result.out.substr(at + 4, length)));
    at += 4 + length;
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["app"], "Vesk");
  EXPECT_EQ(replies[1], Json::array({Json{{"id", "p1"}, {"name", "Caf\xc3\xa9"}}}));
}

TEST_F(ExtensionServer, BridgeAnswersWhenTheApplicationIsAway) {
  Json reply = parse_json_exact(bridge_reply_for((root / "no-such-socket").string(), R"({"type": "ping"})"));
  EXPECT_EQ(reply, (Json{{"ok", false}, {"code", "APP_NOT_RUNNING"}, {"message", "Vesk is not running."}}));
}

}  // namespace
}  // namespace vesk

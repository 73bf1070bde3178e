#include "platform/webview/page_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "tests/support/client_flood.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vesk::webview {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "dist" / "assets");
    write_file(dir / "dist" / "index.html", "<h1>page</h1>");
    write_file(dir / "dist" / "assets" / "app.js", "let a = 1;");
    write_file(dir / "dist" / "assets" / "index.html", "nested");
    write_file(dir / "secret.txt", "outside");
    fs::create_directory_symlink(dir.path(), dir / "dist" / "escape");
    server = std::make_unique<PageServer>(dir / "dist");
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server->port());
    c.set_keep_alive(false);
    return c;
  }
  TempDir dir;
  std::unique_ptr<PageServer> server;
};

TEST_F(PageServerTest, ServesTheFolderAndNothingElse) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"/", 200, "<h1>page</h1>", "text/html; charset=utf-8"},
      {"/index.html?v=12&scheme=dark", 200, "<h1>page</h1>", "text/html; charset=utf-8"},
      {"/assets/app.js", 200, "let a = 1;", "text/javascript; charset=utf-8"},
      {"/assets/", 200, "nested", "text/html; charset=utf-8"},
      {"/missing.html", 404, "", ""},
      {"/../secret.txt", 404, "", ""},
      {"/%2e%2e/secret.txt", 404, "", ""},
      {"/assets/../../secret.txt", 404, "", ""},
      {"/assets/%2E%2E/%2E%2E/secret.txt", 404, "", ""},
      {"/escape/secret.txt", 404, "", ""},  // a symbolic link leading out
      {"/assets%5c..%5c..%5csecret.txt", 404, "", ""},
      {"/assets", 404, "", ""},  // a folder is not a file
  };
  auto c = client();
  for (const auto& k : cases) {
    auto res = c.Get(k.path.c_str());
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    if (k.status == 200) {
      EXPECT_EQ(res->body, k.body) << k.path;
      EXPECT_EQ(res->get_header_value("Content-Type"), k.type) << k.path;
      EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    } else {
      EXPECT_EQ(res->body.find("outside"), std::string::npos) << k.path;
    }
  }
}

TEST_F(PageServerTest, AnswersOnlyGetAndHeadForItsOwnHost) {
  auto c = client();
  auto head = c.Head("/index.html");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());

  auto post = c.Post("/index.html", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  auto del = c.Delete("/index.html");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 405);

  // A page that reaches the port under a name of its own (DNS rebinding).
  auto foreign = c.Get("/index.html", {{"Host", "attacker.example:" + std::to_string(server->port())}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

// The listening sockets of this process's port, as the kernel lists them.
std::vector<std::string> listening_addresses(int port) {
  std::vector<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text = test::read_file(table);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      auto colon = local.rfind(':');
      if (state == "0A" && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        found.push_back(local.substr(0, colon));
    }
  }
  return found;
}

// A connection to the server's port, closed with the object.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  bool connected() const { return connected_; }
  void send_text(const std::string& text) const { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Neither closed by the server nor answered: nothing to read yet.
  bool still_waiting() const {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(PageServerTest, IdleAndUnfinishedConnectionsDoNotDelayThePage) {
  // A local process holds a hundred connections: half say nothing, half
  // send an unfinished request and stop.
  std::vector<std::unique_ptr<RawConnection>> idle, unfinished;
  for (int i = 0; i < 50; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server->port()));
    unfinished.push_back(std::make_unique<RawConnection>(server->port()));
    ASSERT_TRUE(idle.back()->connected() && unfinished.back()->connected());
    unfinished.back()->send_text("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  // The page is answered while the server still waits on every unfinished
  // request (it gives each up after its read time-out).
  auto res = client().Get("/index.html");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "<h1>page</h1>");
  int waiting = 0;
  for (const auto& c : unfinished) waiting += c->still_waiting() ? 1 : 0;
  EXPECT_EQ(waiting, 50) << "the page waited for a worker until the server gave up on them";
}

// More slow-header clients than the server ever had workers, each sending
// one line of its head now and then: every page load is served while they
// last, and each of them is let go at its head deadline.
TEST_F(PageServerTest, ASlowHeaderFloodNeverStopsThePage) {
  test::FloodOptions attack;
  attack.port = server->port();
  attack.count = 700;
  test::ClientFlood flood(attack);
  ASSERT_TRUE(test::eventually([&] { return flood.connected(); }));
  int served = 0;
  for (int i = 0; i < 20; ++i) {
    auto res = client().Get("/index.html");
    served += res && res->body == "<h1>page</h1>" ? 1 : 0;
  }
  EXPECT_EQ(served, 20);
  EXPECT_TRUE(test::eventually([&] { return flood.dropped_by_server() >= 700; }));
}

TEST_F(PageServerTest, FilesGoOutAsTheyAreWhateverTheClientAccepts) {
  // Compressing on loopback only costs time (the web engine accepts "br").
  httplib::Client c = client();
  c.set_decompress(false);
  auto res = c.Get("/assets/app.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body, "let a = 1;");
}

TEST_F(PageServerTest, ListensOnTheLoopbackAddressOnly) {
  EXPECT_EQ(server->origin(), "http://127.0.0.1:" + std::to_string(server->port()));
  EXPECT_EQ(server->url("index.html?v=1"), server->origin() + "/index.html?v=1");
  EXPECT_EQ(listening_addresses(server->port()), std::vector<std::string>{"0100007F"});
  EXPECT_THROW(PageServer(dir / "no-such-folder"), std::runtime_error);
  EXPECT_THROW(PageServer(dir / "dist", server->port()), std::runtime_error);
}

}  // namespace
}  // namespace vesk::webview

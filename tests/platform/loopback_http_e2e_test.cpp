// The loopback server frame under hostile clients on real sockets: slow
// request heads and silent connections beyond the worker bound, heads that
// never end or grow too large, pipelining clients that read their answers
// slowly, other names and ports in the Host header, the threads an attack
// leaves behind and the memory it takes.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_connections.h"
#include "platform/loopback_http.h"
#include "tests/support/client_flood.h"
#include "tests/support/eventually.h"
#include "tests/support/processes.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

LoopbackHttpServer page_like_server() {
  return LoopbackHttpServer([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("page", "text/html"); });
    // As large as the page's largest file.
    s.Get("/index.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html>" + std::string(30000, ' '), "text/html");
    });
  });
}

// The raw answer to `head` sent on a fresh connection (until the server
// closes it or 15 s pass).
std::string raw_exchange(int port, const std::string& head) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "no connection";
  }
  timeval limit{15, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// More hostile connections than the server ever had workers, each holding
// its head open (or silent): every request of a well-behaved client is
// still served while they last, and the server lets each of them go within
// its head deadline.
TEST(LoopbackHttpUnderFlood, SlowAndSilentClientsNeverStopThePage) {
  for (test::FloodKind kind : {test::FloodKind::SlowHeaders, test::FloodKind::Silent}) {
    auto server = page_like_server();
    test::FloodOptions attack;
    attack.port = server.port();
    attack.count = 600;
    attack.kind = kind;
    test::ClientFlood flood(attack);
    ASSERT_TRUE(test::eventually([&] { return flood.connected(); }));
    int served = 0;
    for (int i = 0; i < 20; ++i) served += test::plain_get_status(server.port(), "/", 2s) == 200 ? 1 : 0;
    EXPECT_EQ(served, 20);
    EXPECT_TRUE(test::eventually([&] { return flood.dropped_by_server() >= 600; }, 15s))
        << flood.dropped_by_server() << " of 600 let go";
  }
}

// A head that never ends is refused at its deadline however steadily it
// comes, one that grows past the cap is refused at once; a fair one is
// served on the same server.
TEST(LoopbackHttpUnderFlood, HeadsPastTheirDeadlineOrSizeAreRefused) {
  auto server = page_like_server();
  std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  EXPECT_EQ(raw_exchange(server.port(), "GET / HTTP/1.1\r\n" + host).substr(0, 12), "HTTP/1.1 408");
  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(raw_exchange(server.port(), "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 431");
  // The refusal closes the connection, not only answers it.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
  std::string fair = raw_exchange(server.port(), "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_EQ(fair.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(fair.find("page"), std::string::npos);
}

// Pipelined requests on one kept-alive connection are each answered.
TEST(LoopbackHttpUnderFlood, PipelinedRequestsAreAllAnswered) {
  auto server = page_like_server();
  std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  std::string two = "GET / HTTP/1.1\r\n" + host + "\r\nGET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  std::string answer = raw_exchange(server.port(), two);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200");
  EXPECT_NE(answer.find("HTTP/1.1 200", 12), std::string::npos) << answer;
}

// A request body up to 64 KiB reaches the routes (none takes this POST);
// one byte more is refused before them.
TEST(LoopbackHttpUnderFlood, RequestBodiesPast64KiBAreRefused) {
  auto server = page_like_server();
  std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  for (auto [bytes, status] : {std::pair{std::size_t{65536}, "HTTP/1.1 404"}, {std::size_t{65537}, "HTTP/1.1 413"}}) {
    std::string post = "POST /upload HTTP/1.1\r\n" + host +
                       "Connection: close\r\nContent-Type: application/octet-stream\r\n" +
                       "Content-Length: " + std::to_string(bytes) + "\r\n\r\n" + std::string(bytes, 'b');
    EXPECT_EQ(raw_exchange(server.port(), post).substr(0, 12), status) << bytes;
  }
}

// The answers `raw` holds, and which of them say the connection ends.
struct Answers {
  std::size_t count = 0;
  std::size_t closing = 0;
  bool last_closes = false;
};
Answers answers_in(const std::string& raw) {
  Answers a;
  for (std::size_t at = raw.find("HTTP/1.1 200"); at != std::string::npos; at = raw.find("HTTP/1.1 200", at + 1)) {
    ++a.count;
    std::string head = raw.substr(at, raw.find("\r\n\r\n", at) - at);
    a.last_closes = head.find("Connection: close") != std::string::npos;
    a.closing += a.last_closes ? 1 : 0;
  }
  return a;
}

// A kept-alive connection answers request after request until one asks to
// close it, and the server's own last request on it (its 1000th) says so
// itself; nothing sent after either is answered.
TEST(LoopbackHttpUnderFlood, AConnectionEndsWithTheRequestThatClosesIt) {
  auto server = page_like_server();
  std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  std::string get = "GET / HTTP/1.1\r\n" + host + "\r\n";
  std::string closing = "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";

  Answers asked = answers_in(raw_exchange(server.port(), get + get + closing + get));
  EXPECT_EQ(asked.count, 3u);
  EXPECT_EQ(asked.closing, 1u);
  EXPECT_TRUE(asked.last_closes);

  std::string many;
  for (int i = 0; i < 1001; ++i) many += get;
  Answers limit = answers_in(raw_exchange(server.port(), many));
  EXPECT_EQ(limit.count, 1000u);
  EXPECT_EQ(limit.closing, 1u);
  EXPECT_TRUE(limit.last_closes);
}

// Only a Host of exactly this server's address and port is served: another
// name that begins like it, another port, a longer port and the address
// alone are refused before any handler.
TEST(LoopbackHttpHost, OnlyThisServersOwnAddressAndPortAreServed) {
  auto server = page_like_server();
  std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    const char* status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "HTTP/1.1 200"},
      {"127.0.0.1.attacker.example:" + port, "HTTP/1.1 403"},
      {"127.0.0.1:" + std::to_string(server.port() == 65535 ? 1 : server.port() + 1), "HTTP/1.1 403"},
      {"127.0.0.1:" + port + "0", "HTTP/1.1 403"},
      {"127.0.0.1:" + port + ".attacker.example", "HTTP/1.1 403"},
      {"127.0.0.1", "HTTP/1.1 403"},
      {"localhost:" + port, "HTTP/1.1 403"},
      {"attacker.example:" + port, "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string answer =
        raw_exchange(server.port(), "GET / HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), c.status);
    EXPECT_EQ(answer.find("page") != std::string::npos, std::string(c.status) == "HTTP/1.1 200");
  }
}

test::FloodOptions pipelining_slow_readers(int port, std::size_t count) {
  test::FloodOptions attack;
  attack.port = port;
  attack.count = count;
  attack.kind = test::FloodKind::SlowReader;
  attack.request = test::plain_request(port, "/index.html");
  attack.requests = 200;
  attack.read_bytes = 4096;
  attack.pace = 3s;
  attack.give_up_after = 40s;
  return attack;
}

// A hundred clients that each send 200 pipelined requests for the page's
// largest file and read 4 KiB of the answers every 3 s, opened again as
// soon as they are dropped: no worker waits on them, so every request the
// page makes meanwhile is answered at once, and each of them is let go once
// it stays below the minimum pace.
TEST(LoopbackHttpUnderFlood, PipeliningSlowReadersNeverHoldThePage) {
  auto server = page_like_server();
  test::FloodOptions attack = pipelining_slow_readers(server.port(), 100);
  attack.reconnect = true;
  test::ClientFlood flood(attack);
  ASSERT_TRUE(test::eventually([&] { return flood.connected(); }));
  int late = 0;
  int asked = 0;
  for (auto until = std::chrono::steady_clock::now() + 8s; std::chrono::steady_clock::now() < until; ++asked)
    late += test::plain_get_status(server.port(), "/index.html", 3s) == 200 ? 0 : 1;
  EXPECT_EQ(late, 0) << "of " << asked;
  EXPECT_TRUE(test::eventually([&] { return flood.dropped_by_server() >= 100; }, 30s))
      << flood.dropped_by_server() << " of 100 let go";
}

// The floods at once, with more connections than the reader holds: silent
// ones, slow heads, pipelining slow readers (all opened again as soon as
// they are dropped) take at most 300 MB of the process's memory, and the
// page is still served.
TEST(LoopbackHttpUnderFlood, FloodsStayWithinTheMemoryBound) {
  auto server = page_like_server();
  std::uint64_t idle = test::tree_resident_bytes();
  test::TreeMemoryPeak memory;
  test::FloodOptions silent;
  silent.port = server.port();
  silent.count = 600;
  silent.kind = test::FloodKind::Silent;
  silent.give_up_after = 30s;
  silent.reconnect = true;
  test::FloodOptions slow_heads = silent;
  slow_heads.kind = test::FloodKind::SlowHeaders;
  test::FloodOptions readers = pipelining_slow_readers(server.port(), 300);
  readers.reconnect = true;
  test::ClientFlood silent_flood(silent);
  test::ClientFlood slow_flood(slow_heads);
  test::ClientFlood reader_flood(readers);
  ASSERT_TRUE(test::eventually(
      [&] { return silent_flood.connected() && slow_flood.connected() && reader_flood.connected(); }, 20s));
  auto until = std::chrono::steady_clock::now() + 6s;
  int served = 0;
  int asked = 0;
  for (; std::chrono::steady_clock::now() < until; ++asked)
    served += test::plain_get_status(server.port(), "/index.html", 5s) == 200 ? 1 : 0;
  std::uint64_t growth = std::max(memory.stop(), idle) - idle;
  EXPECT_EQ(served, asked);
  EXPECT_LT(growth, test::memory_growth_bound(std::uint64_t{300} << 20)) << (growth >> 20) << " MB";
}

// The workers a burst of requests started end once it is over.
TEST(LoopbackHttpUnderFlood, WorkersOfABurstEnd) {
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0;
  bool release = false;
  auto server = LoopbackHttpServer([&](httplib::Server& s) {
    s.Get("/held", [&](const httplib::Request&, httplib::Response& res) {
      // Holds its worker until every request of the burst has one, as
      // large answers would.
      std::unique_lock lock(mutex);
      ++in_flight;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      res.set_content("done", "text/plain");
    });
  });
  std::vector<std::thread> clients;
  std::atomic<int> served{0};
  for (int i = 0; i < 40; ++i)
    clients.emplace_back([&] { served += test::plain_get_status(server.port(), "/held", 20s) == 200 ? 1 : 0; });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return in_flight == 40; })) << in_flight;
    release = true;
  }
  changed.notify_all();
  for (auto& t : clients) t.join();
  EXPECT_EQ(served, 40);
  // Down to the standing minimum once they have been idle for a while.
  std::size_t standing = ConnectionLimits{}.min_workers;
  EXPECT_TRUE(test::eventually([&] { return server.live_workers() <= standing; }, 20s)) << server.live_workers();
}

// A listen loop that gives up at once (here its task queue cannot be made)
// neither takes the process down nor keeps the constructor waiting for
// ever: the constructor fails, or (when it saw the loop start first) it
// returns and the server stops normally.
TEST(LoopbackHttpServerStart, AListenLoopThatEndsAtOnceNeverHangsTheConstructor) {
  auto no_queue = [](httplib::Server& s) {
    s.new_task_queue = []() -> httplib::TaskQueue* { throw std::runtime_error("no task queue"); };
  };
  for (int i = 0; i < 20; ++i) {
    try {
      LoopbackHttpServer server(no_queue);
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("stopped at once"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vesk

// The loopback server frame under hostile clients on real sockets: slow
// request heads and silent connections beyond the worker bound, heads that
// never end or grow too large, and the threads an attack leaves behind.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_connections.h"
#include "platform/loopback_http.h"
#include "tests/support/client_flood.h"
#include "tests/support/eventually.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

LoopbackHttpServer page_like_server() {
  return LoopbackHttpServer([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("page", "text/html"); });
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
  EXPECT_EQ(raw_exchange(server.port(), "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 431");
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

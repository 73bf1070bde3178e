// A port held for a loopback server across its stops and starts, against
// real sockets.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/loopback_http.h"
#include "platform/reserved_port.h"

namespace vesk {
namespace {

// Binds 127.0.0.1:`port` as a program that does not share ports would.
bool plain_bind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

TEST(ReservedPort, TheServerListensOnTheHeldPortAtEveryStart) {
  ReservedPort held;
  int port = held.port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(held.port(), port);
  EXPECT_EQ(held.origin(), "http://127.0.0.1:" + std::to_string(port));
  auto routes = [](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
  };
  for (int start = 0; start < 2; ++start) {
    {
      LoopbackHttpServer server(routes, held.port());
      EXPECT_EQ(server.port(), port);
      httplib::Client client("127.0.0.1", port);
      auto answer = client.Get("/");
      ASSERT_TRUE(answer) << start;
      EXPECT_EQ(answer->body, "here");
    }
    // Stopped: nothing answers, and nobody else takes the port meanwhile.
    httplib::Client client("127.0.0.1", port);
    EXPECT_FALSE(client.Get("/")) << start;
    EXPECT_FALSE(plain_bind(port)) << start;
  }
}

}  // namespace
}  // namespace vesk

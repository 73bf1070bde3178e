// The build's HTTP module, loaded as the program loads it, running real
// exchanges against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/core/curl_module.h"
#include "tests/support/loopback_server.h"

namespace vesk {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

TEST(CurlModule, LoadsOnceAndRunsAnExchangeWithItsDefaults) {
  test::LoopbackServer server;
  // Slower than a millisecond, well within any deadline the caller sets.
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content("slow answer", "text/plain");
  });
  server.server().Post(
      "/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
  server.start();

  std::string why;
  const CurlModule* module = curl_module("/nonexistent", &why);
  ASSERT_NE(module, nullptr) << why;
  EXPECT_EQ(curl_module("/nonexistent"), module);  // kept for the process

  std::string body;
  CurlExchange get;
  get.url = server.url("/slow");
  get.on_body = collect;
  get.user = &body;
  CurlOutcome got = module->perform(get);
  EXPECT_EQ(got.failure, CurlFailure::None) << got.message;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(body, "slow answer");

  body.clear();
  CurlExchange post = get;
  post.url = server.url("/echo");
  post.method = "POST";
  post.body = "packet";
  EXPECT_EQ(module->perform(post).status, 200);
  EXPECT_EQ(body, "packet");

  using HostPort = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(module->host_and_port("http://[::1]:8080/x"), (HostPort{{"::1", "8080"}}));
  EXPECT_EQ(module->host_and_port("https://a.test/"), (HostPort{{"a.test", "443"}}));
}

}  // namespace
}  // namespace vesk

// The build's HTTP module, loaded as the program loads it, running real
// exchanges against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Chunks {
  std::size_t bytes = 0;
  std::size_t largest = 0;
};

std::size_t count_chunks(char*, std::size_t size, std::size_t count, void* user) {
  auto* chunks = static_cast<Chunks*>(user);
  chunks->bytes += size * count;
  chunks->largest = std::max(chunks->largest, size * count);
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
  server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200000, 'b'), "application/octet-stream");
  });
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

  // No body callback: the body is read and dropped, and the exchange still succeeds.
  CurlExchange dropped;
  dropped.url = server.url("/big");
  CurlOutcome dropped_outcome = module->perform(dropped);
  EXPECT_EQ(dropped_outcome.failure, CurlFailure::None) << dropped_outcome.message;
  EXPECT_EQ(dropped_outcome.status, 200);

  // The caller's chunk size bounds each piece of the body handed over.
  Chunks chunks;
  CurlExchange chunked;
  chunked.url = server.url("/big");
  chunked.buffer_bytes = 1024;
  chunked.on_body = count_chunks;
  chunked.user = &chunks;
  EXPECT_EQ(module->perform(chunked).status, 200);
  EXPECT_EQ(chunks.bytes, 200000u);
  EXPECT_LE(chunks.largest, 1024u);

  using HostPort = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(module->host_and_port("http://[::1]:8080/x"), (HostPort{{"::1", "8080"}}));
  EXPECT_EQ(module->host_and_port("https://a.test/"), (HostPort{{"a.test", "443"}}));
}

}  // namespace
}  // namespace vesk

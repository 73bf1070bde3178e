// Remote image fetches against a host name that answers one address to the
// check and another a moment later (DNS rebinding): a resolver stand-in
// gives the answers, a loopback server the image, the real HTTP client the
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/previews/remote_image_fetch.h"
#include "tests/support/loopback_server.h"

namespace vesk {
namespace {

// A PNG as far as its chunks go: a header and the end.
const std::string kWholePicture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                                  std::string(17, '\1') + std::string("\0\0\0\0IEND", 8) + std::string(4, '\2');

// Answers each name from its list of answers, one per call, the last one
// for ever after; counts the calls.
class RebindingResolver {
 public:
  explicit RebindingResolver(std::map<std::string, std::vector<std::vector<std::string>>> answers)
      : answers_(std::move(answers)) {}
  HostResolver resolver() {
    return [this](const std::string& host) -> std::vector<std::string> {
      std::lock_guard lock(mutex_);
      auto it = answers_.find(host);
      if (it == answers_.end()) return {};
      std::size_t call = calls_[host]++;
      return it->second[std::min(call, it->second.size() - 1)];
    };
  }
  std::size_t calls(const std::string& host) {
    std::lock_guard lock(mutex_);
    return calls_[host];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<std::vector<std::string>>> answers_;
  std::map<std::string, std::size_t> calls_;
};

class RemoteImageRebinding : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/pic.png", [this](const httplib::Request&, httplib::Response& res) {
      ++fetches;
      res.set_content(kWholePicture, "image/png");
    });
    server.server().Get("/to-lan", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://lan.rebind.test:" + std::to_string(server.port()) + "/pic.png");
    });
    server.start();
  }
  std::string link(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(server.port()) + path;
  }
  RemoteImageFetchPolicy policy(RebindingResolver& resolver) const {
    return {.max_bytes = 1 << 20, .allow_loopback_for_tests = true, .resolver_for_tests = resolver.resolver()};
  }

  test::LoopbackServer server;
  std::atomic<int> fetches{0};
};

// The name answers the allowed address first and a LAN address after: the
// connection goes to the address that was checked, and the name is
// resolved once (the system's resolver knows nothing of these names).
TEST_F(RemoteImageRebinding, ConnectsToTheCheckedAddress) {
  RebindingResolver names({{"pictures.rebind.test", {{"127.0.0.1"}, {"192.168.1.20"}}}});
  RemoteImage image = fetch_remote_image(link("pictures.rebind.test", "/pic.png"), policy(names));
  ASSERT_TRUE(image.data) << image.error.value_or("");
  EXPECT_EQ(*image.data, kWholePicture);
  EXPECT_EQ(names.calls("pictures.rebind.test"), 1u);
  EXPECT_EQ(fetches, 1);
}

// A name with one private address among its answers, and a redirect to a
// name that answers a private address, are refused before any connection
// to them.
TEST_F(RemoteImageRebinding, PrivateAnswersAreRefused) {
  RebindingResolver names({{"mixed.rebind.test", {{"127.0.0.1", "10.0.0.5"}}},
                           {"loop.rebind.test", {{"127.0.0.1"}}},
                           {"lan.rebind.test", {{"192.168.1.20"}}}});
  for (const std::string& url : {link("mixed.rebind.test", "/pic.png"), link("loop.rebind.test", "/to-lan"),
                                 link("lan.rebind.test", "/pic.png")}) {
    RemoteImage image = fetch_remote_image(url, policy(names));
    EXPECT_FALSE(image.data) << url;
    EXPECT_EQ(image.error, "Unable to reach the image server.") << url;
  }
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(names.calls("lan.rebind.test"), 2u);  // the redirect's hop and the direct link
}

}  // namespace
}  // namespace vesk

// Remote thumbnails fetched from a loopback HTTPS server whose certificate
// comes from a test CA, with the cookies of a stored snapshot.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/core/base64.h"
#include "app/info/online/video_info_thumbnail.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::LoopbackServer;

class RemoteThumbnails : public ::testing::Test {
 protected:
  void SetUp() override {
    certs = std::make_unique<test::TestCertificates>(dir / "certs");
    trust = std::make_unique<test::ScopedEnv>("SSL_CERT_FILE", trusted_ca().string());
    https = std::make_unique<LoopbackServer>(*certs);
    http = std::make_unique<LoopbackServer>();
    for (LoopbackServer* server : {https.get(), http.get()}) serve(*server);
    https->start();
    http->start();
    neighbours.select_cookie_source = [this](const std::string& target, const std::optional<std::string>& cookies_txt,
                                             bool session, bool youtube_anonymous) {
      std::lock_guard lock(mutex);
      source_asks.push_back(Json{target, cookies_txt ? Json(*cookies_txt) : Json(nullptr), session, youtube_anonymous});
      return Json{{"kind", "snapshot"}, {"cookies_txt", snapshot}, {"browser_spec", nullptr}, {"auth_source", "none"}};
    };
  }

  // Both servers stop before anything their handlers use goes (the records,
  // and each other's addresses).
  ~RemoteThumbnails() override {
    if (https) https->stop();
    if (http) http->stop();
  }

  // What SSL_CERT_FILE names while the servers run.
  virtual std::filesystem::path trusted_ca() const { return certs->ca_cert; }

  void serve(LoopbackServer& server) {
    auto& s = server.server();
    s.Get(R"(/img/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(png, "image/png");
    });
    s.Get("/typed", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(png, "IMAGE/PNG; charset=x");
    });
    s.Get("/page.jpg", [](const httplib::Request&, httplib::Response& res) { res.set_content(jpeg, "text/html"); });
    s.Get("/untyped", [](const httplib::Request&, httplib::Response& res) { res.body = jpeg; });
    s.Get("/empty.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "image/png"); });
    s.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "image/jpeg");
    });
    s.Get("/private.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
    });
    s.Get("/to-localhost", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("https://localhost:" + std::to_string(https->port()) + "/img/moved", 302);
    });
    s.Get("/to-same-host", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect("/img/same", 301);
    });
    s.Get("/to-http", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect(http->url("/img/plain"), 302);
    });
    // Redirects to where the site's own address check must not let a fetch go.
    s.Get(R"(/redirect-to/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect(req.matches[1].str(), 302);
    });
  }
  std::size_t requests_seen() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  bool was_requested(const std::string& path) {
    std::lock_guard lock(mutex);
    return seen.contains(path);
  }

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) headers[name] = value;
    seen[req.path] = headers;
  }
  std::map<std::string, std::string> headers_of(const std::string& path) {
    std::lock_guard lock(mutex);
    return seen.at(path);
  }
  Json fetch(const std::string& image, const Json& page = "https://127.0.0.1/watch/1") {
    return fetch_remote_thumbnail(image, page, neighbours, addresses);
  }

  static inline const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\0');
  static inline const std::string jpeg = "\xff\xd8\xff\xe0 not really a jpeg";

  test::TempDir dir;
  std::unique_ptr<test::TestCertificates> certs;
  std::unique_ptr<test::ScopedEnv> trust;
  std::unique_ptr<LoopbackServer> https, http;
  VideoInfoNeighbours neighbours;
  // The servers are on loopback; the attack tests below put the real check back.
  AddressCheck addresses{.allow_for_tests = is_loopback_address};
  std::string snapshot =
      "127.0.0.1\tFALSE\t/\tTRUE\t1\tsid\tabc\n"
      ".localhost\tTRUE\t/\tTRUE\t1\tother\tnope\n"
      "example.com\tTRUE\t/\tTRUE\t1\tfar\taway\n";
  std::mutex mutex;
  std::vector<Json> source_asks;
  std::map<std::string, std::map<std::string, std::string>> seen;
};

TEST_F(RemoteThumbnails, ReturnsTheImageInlineWithTheSnapshotCookieOverHttps) {
  Json result = fetch(https->url("/img/a"));
  ASSERT_EQ(result["ok"], true) << result;
  EXPECT_EQ(result["thumbnail"], "data:image/png;base64," + encode_base64(png));
  EXPECT_EQ(result.size(), 2u);
  auto headers = headers_of("/img/a");
  EXPECT_EQ(headers["Cookie"], "sid=abc");
  EXPECT_EQ(headers["Referer"], "https://127.0.0.1/watch/1");
  EXPECT_EQ(headers["User-Agent"], std::string(kRemoteThumbnailUserAgent));
  EXPECT_FALSE(headers.contains("Accept"));
  // The source is chosen for the page link alone, with the defaults.
  EXPECT_EQ(source_asks.back(), (Json{"https://127.0.0.1/watch/1", nullptr, true, false}));
}

TEST_F(RemoteThumbnails, CookieStaysWithTheHttpsHostItWasBuiltFor) {
  ASSERT_EQ(fetch(https->url("/to-same-host"))["ok"], true);
  EXPECT_EQ(headers_of("/img/same")["Cookie"], "sid=abc");

  ASSERT_EQ(fetch(https->url("/to-localhost"))["ok"], true);
  EXPECT_EQ(headers_of("/to-localhost")["Cookie"], "sid=abc");
  EXPECT_FALSE(headers_of("/img/moved").contains("Cookie"));

  ASSERT_EQ(fetch(https->url("/to-http"))["ok"], true);
  EXPECT_FALSE(headers_of("/img/plain").contains("Cookie"));

  // A plain http image never carries it, though the host matches.
  ASSERT_EQ(fetch(http->url("/img/direct"))["ok"], true);
  EXPECT_FALSE(headers_of("/img/direct").contains("Cookie"));
}

// A listening socket on another loopback address that counts the
// connections made to it (the kernel completes them without an accept).
class LoopbackCanary {
 public:
  LoopbackCanary() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
  }
  ~LoopbackCanary() { ::close(fd_); }
  std::string url(const std::string& path) const { return "http://127.0.0.2:" + std::to_string(port_) + path; }
  int connections() {
    int n = 0;
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(client);
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// What the application does with a site's thumbnail link: a link or a
// redirect to this machine or its network is refused before any connection.
TEST_F(RemoteThumbnails, ThumbnailsOnThisMachineOrItsNetworkAreRefused) {
  addresses = {};  // the application's own check
  std::string port = std::to_string(http->port());
  for (const std::string host : {"127.0.0.1", "localhost", "127.1", "2130706433", "0x7f000001", "017700000001", "[::1]",
                                 "[::ffff:127.0.0.1]", "0.0.0.0", "192.168.1.1", "10.0.0.1", "172.17.0.1",
                                 "172.31.255.254", "169.254.169.254", "100.64.0.1", "[fd00::1]", "[fe80::1]"}) {
    Json refused = fetch("http://" + host + ":" + port + "/img/local");
    EXPECT_EQ(refused["ok"], false) << host;
    EXPECT_TRUE(refused.value("error", "").starts_with("address refused: ")) << host << " " << refused;
  }
  EXPECT_EQ(requests_seen(), 0u);
}

// A host the check lets through (the test's one server address) redirecting
// to another loopback address, to a name of the local network, to a name
// that answers one allowed and one private address, or to "localhost": each
// such hop is refused before it connects. A name that answers the allowed
// address to the check and a private one after it is connected to at the
// address that was checked, and resolved once.
TEST_F(RemoteThumbnails, RedirectsAndRebindingNamesAreChecked) {
  LoopbackCanary canary;
  std::mutex names_mutex;
  std::map<std::string, int> lookups;
  addresses = {
      .allow_for_tests = [](const std::string& address) { return address == "127.0.0.1"; },
      .resolver_for_tests = [&](const std::string& host) -> std::vector<std::string> {
        std::lock_guard lock(names_mutex);
        int call = lookups[host]++;
        if (host == "site.test") return {"127.0.0.1"};
        if (host == "lan.test") return {"192.168.1.20"};
        if (host == "mixed.test") return {"127.0.0.1", "10.0.0.5"};
        if (host == "localhost") return {"127.0.0.1", "::1"};
        if (host == "rebind.test") return {call == 0 ? "127.0.0.1" : "192.168.1.20"};
        return {};
      },
  };
  std::string port = std::to_string(http->port());
  auto site = [&](const std::string& path) { return "http://site.test:" + port + path; };
  for (const std::string& target :
       {canary.url("/x.png"), "http://lan.test:" + port + "/img/lan", "http://mixed.test:" + port + "/img/mixed",
        "http://localhost:" + port + "/img/named", "http://[::ffff:127.0.0.2]:" + port + "/img/mapped"}) {
    Json refused = fetch(site("/redirect-to/" + target));
    EXPECT_EQ(refused["ok"], false) << target;
    EXPECT_TRUE(refused.value("error", "").starts_with("address refused: ")) << target << " " << refused;
  }
  EXPECT_EQ(canary.connections(), 0);
  for (const char* path : {"/img/lan", "/img/mixed", "/img/named", "/img/mapped"})
    EXPECT_FALSE(was_requested(path)) << path;
  EXPECT_EQ(requests_seen(), 5u) << "the first hops alone";

  Json rebound = fetch("http://rebind.test:" + port + "/img/rebound");
  EXPECT_EQ(rebound["ok"], true) << rebound;
  EXPECT_EQ(lookups["rebind.test"], 1);
}

// One plain HTTP exchange on a raw socket, keeping the request's bytes as
// they came (the test server drops headers without a value).
class RawHttpOnce {
 public:
  explicit RawHttpOnce(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this, answer] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[8192];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
      }
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~RawHttpOnce() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST_F(RemoteThumbnails, EmptyPageLinkStillSendsAnEmptyReferer) {
  RawHttpOnce raw("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\nConnection: close\r\n\r\nGIF");
  Json result = fetch(raw.url("/pixel.gif"), nullptr);
  EXPECT_EQ(result, (Json{{"ok", true}, {"thumbnail", "data:image/gif;base64,R0lG"}}));
  EXPECT_NE(raw.request().find("\r\nReferer:\r\n"), std::string::npos);
  EXPECT_EQ(source_asks.back()[0], "");
}

TEST_F(RemoteThumbnails, OnlyNonEmptyImagesWithinTheCapAreUsable) {
  Json typed = fetch(https->url("/typed"));
  ASSERT_EQ(typed["ok"], true);
  EXPECT_TRUE(typed["thumbnail"].get<std::string>().starts_with("data:image/png;base64,"));

  const Json not_usable{{"ok", false}, {"error", "not a usable image"}};
  EXPECT_EQ(fetch(https->url("/page.jpg")), not_usable);
  EXPECT_EQ(fetch(https->url("/untyped")), not_usable);
  EXPECT_EQ(fetch(https->url("/empty.png")), not_usable);
  EXPECT_EQ(fetch(https->url("/sized/5000001")), not_usable);

  Json cap = fetch(https->url("/sized/5000000"));
  ASSERT_EQ(cap["ok"], true);
  EXPECT_EQ(cap["thumbnail"].get<std::string>().size(), std::string("data:image/jpeg;base64,").size() + 6666668);
}

TEST_F(RemoteThumbnails, NetworkFailuresComeBackAsTheirMessage) {
  Json denied = fetch(https->url("/private.png"));
  EXPECT_EQ(denied["ok"], false);
  EXPECT_NE(denied["error"].get<std::string>().find("403"), std::string::npos) << denied;
}

// The test CA is not trusted: SSL_CERT_FILE names a file that does not exist.
class UntrustedRemoteThumbnails : public RemoteThumbnails {
 protected:
  std::filesystem::path trusted_ca() const override { return dir / "none.pem"; }
};

TEST_F(UntrustedRemoteThumbnails, AnUntrustedCertificateIsRefused) {
  Json untrusted = fetch(https->url("/img/c"));
  EXPECT_EQ(untrusted["ok"], false);
  EXPECT_FALSE(untrusted["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace vesk

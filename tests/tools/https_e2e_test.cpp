// The HTTPS helpers against a loopback HTTPS server whose certificate comes
// from a test CA made with the openssl command line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/core/text.h"
#include "app/tools/https.h"
#include "app/tools/tool_settings.h"
#include "tests/support/hostile_bodies.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;

class HttpsHelpers : public ::testing::Test {
 protected:
  void SetUp() override { certs = std::make_unique<test::TestCertificates>(folders.tmp / "certs"); }

  // The server stops first: its handlers use the members declared after it.
  ~HttpsHelpers() override {
    if (server) server->stop();
  }

  // Points SSL_CERT_FILE at `ca_file` while no server runs, then starts a new
  // server (on a new port).
  void serve_trusting(const fs::path& ca_file) {
    if (server) server->stop();
    server.reset();
    ca_env.reset();
    ca_env = std::make_unique<ScopedEnv>("SSL_CERT_FILE", ca_file.string());
    start_server();
  }
  void trust_test_ca() { serve_trusting(certs->ca_cert); }

  void start_server() {
    server = std::make_unique<test::LoopbackServer>(*certs);
    auto& s = server->server();
    s.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen_headers.clear();
      for (const auto& [k, v] : req.headers) seen_headers.emplace_back(k, v);
      res.set_content("hello body", "text/plain");
    });
    s.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) res.set_content("end of chain", "text/plain");
      else res.set_redirect("/chain/" + std::to_string(n - 1), n % 2 ? 302 : 307);
    });
    s.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/pong", 301); });
    s.Get("/pong", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ping", 308); });
    s.Get("/again", [this](const httplib::Request&, httplib::Response& res) {
      if (again_left-- > 0) res.set_redirect("/again", 303);
      else res.set_content("settled", "text/plain");
    });
    s.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("error page", "text/plain");
    });
    s.Post(R"(/post/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/echo", std::stoi(req.matches[1]));
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Expect")) ++echo_expects;
      res.set_content(req.method + " " + req.body, "text/plain");
    };
    s.Post("/echo", echo);
    s.Get("/echo", echo);
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    test::serve_endless_body(s, "/endless", endless);
    test::serve_trickling_body(s, "/trickle", trickle);
    s.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'a'), "application/json");
    });
    s.Get("/to-trickle", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/trickle", 302); });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(2500ms);
      res.set_content("late", "text/plain");
    });
    server->start();
  }

  HttpError::Kind failure_kind(const std::string& url, std::chrono::milliseconds timeout = 10s) {
    try {
      http_get(url, timeout);
    } catch (const HttpError& e) {
      return e.kind;
    }
    ADD_FAILURE() << "no failure for " << url;
    return HttpError::Kind::Other;
  }

  test::ToolFolders folders;
  std::unique_ptr<test::TestCertificates> certs;
  std::unique_ptr<test::LoopbackServer> server;
  std::unique_ptr<ScopedEnv> ca_env;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen_headers;
  std::atomic<int> again_left{0};
  std::atomic<int> echo_expects{0};
  test::HostileBodyCounters endless, trickle;
};

TEST_F(HttpsHelpers, TrustsTheSystemStoreAndTheShippedBundleTogether) {
  serve_trusting(folders.tmp / "none.pem");
  EXPECT_EQ(failure_kind(server->url("/hello")), HttpError::Kind::Tls);

  // The test CA only in the shipped bundle.
  fs::copy_file(certs->ca_cert, shipped_ca_bundle_path());
  EXPECT_EQ(http_get(server->url("/hello")), "hello body");

  // A request that leaves the shipped bundle out.
  HttpRequest request;
  request.url = server->url("/hello");
  request.shipped_ca_bundle = false;
  EXPECT_THROW(http_request(request, nullptr, nullptr), HttpError);

  // The test CA only in the system store (SSL_CERT_FILE), the bundle damaged.
  test::write_file(shipped_ca_bundle_path(), "-----BEGIN CERTIFICATE-----\nnot base64\n");
  trust_test_ca();
  EXPECT_EQ(http_get(server->url("/hello")), "hello body");
  fs::remove(shipped_ca_bundle_path());
  EXPECT_EQ(http_get(server->url("/hello")), "hello body");
}

TEST_F(HttpsHelpers, HostNameMustMatchTheCertificate) {
  // A server on 127.0.0.1 whose certificate, signed by a trusted CA, names
  // another host: the connection is made, and the TLS check refuses it.
  test::TestCertificates other_name(folders.tmp / "other-certs", "DNS:elsewhere.test");
  ScopedEnv ca("SSL_CERT_FILE", other_name.ca_cert.string());
  test::LoopbackServer impostor(other_name);
  impostor.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("impostor body", "text/plain");
  });
  impostor.start();
  try {
    http_get(impostor.url("/hello"), 10s);
    ADD_FAILURE() << "a certificate for another host was accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpError::Kind::Tls);
    // The chain was trusted; the name is what failed.
    EXPECT_NE(std::string(e.what()).find("name"), std::string::npos) << e.what();
  }
}

TEST_F(HttpsHelpers, SendsExactlyItsTwoHeadersAndNoCompressionRequest) {
  trust_test_ca();
  ASSERT_EQ(http_get(server->url("/hello")), "hello body");
  std::map<std::string, std::string> headers;
  for (const auto& [k, v] : seen_headers) headers[k] = v;
  EXPECT_EQ(headers["User-Agent"], "Vesk-updater");
  EXPECT_EQ(headers["Accept"], release_api_accept());
  EXPECT_EQ(headers["Connection"], "close");
  EXPECT_EQ(headers.count("Accept-Encoding") ? headers["Accept-Encoding"] : "identity", "identity");
  for (const char* absent : {"Cookie", "Referer", "Authorization"}) EXPECT_EQ(headers.count(absent), 0u) << absent;
}

// libcurl's own "Accept: */*" is never sent: a request without an Accept
// header sends none; one that names it sends it as given.
TEST_F(HttpsHelpers, SendsAnAcceptHeaderOnlyWhenTheCallerGivesOne) {
  trust_test_ca();
  auto accept_sent = [&](std::vector<HttpHeader> headers) -> std::optional<std::string> {
    HttpRequest request;
    request.url = server->url("/hello");
    request.headers = std::move(headers);
    http_request(request, nullptr, nullptr);
    std::lock_guard lock(mutex);
    for (const auto& [k, v] : seen_headers)
      if (to_lower_ascii(k) == "accept") return v;
    return std::nullopt;
  };
  EXPECT_EQ(accept_sent({}), std::nullopt);
  EXPECT_EQ(accept_sent({{"User-Agent", "probe"}}), std::nullopt);
  EXPECT_EQ(accept_sent({{"User-Agent", "probe"}, {"accept", "text/html"}}), "text/html");
}

TEST_F(HttpsHelpers, RedirectLimits) {
  trust_test_ca();
  EXPECT_EQ(http_get(server->url("/chain/10")), "end of chain");
  EXPECT_EQ(failure_kind(server->url("/chain/11")), HttpError::Kind::Redirects);
  EXPECT_EQ(failure_kind(server->url("/ping")), HttpError::Kind::Redirects);
  again_left = 4;
  EXPECT_EQ(http_get(server->url("/again")), "settled");
  again_left = 5;
  EXPECT_EQ(failure_kind(server->url("/again")), HttpError::Kind::Redirects);
}

// A POST answered 307 or 308 is repeated with its body; answered 301, 302 or
// 303, it becomes a GET without one. A redirect the caller refuses fails as
// its own status.
TEST_F(HttpsHelpers, RedirectedPosts) {
  trust_test_ca();
  auto post = [&](int status, const HttpRequest& base = {}) {
    HttpRequest request = base;
    request.url = server->url("/post/" + std::to_string(status));
    request.method = "POST";
    request.body = "packet";
    std::string body;
    http_request(request, nullptr, [&](std::string_view chunk) { body.append(chunk); });
    return body;
  };
  for (int status : {307, 308}) EXPECT_EQ(post(status), "POST packet") << status;
  // A large body goes at once, without waiting for a "100 Continue".
  HttpRequest large;
  large.url = server->url("/echo");
  large.method = "POST";
  large.headers = {{"Content-Type", "application/octet-stream"}};
  large.body = std::string(3 << 19, 'p');
  std::string echoed;
  http_request(large, nullptr, [&](std::string_view chunk) { echoed.append(chunk); });
  EXPECT_EQ(echoed, "POST " + large.body);
  EXPECT_EQ(echo_expects.load(), 0);
  for (int status : {301, 302, 303}) EXPECT_EQ(post(status), "GET ") << status;
  HttpRequest refusing;
  refusing.may_follow = [](const std::string& from, const std::string& to, long status) {
    EXPECT_TRUE(from.ends_with("/post/" + std::to_string(status))) << from;
    EXPECT_TRUE(to.ends_with("/echo")) << to;
    return status != 308;
  };
  EXPECT_EQ(post(307, refusing), "POST packet");
  try {
    post(308, refusing);
    ADD_FAILURE() << "followed";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind, HttpError::Kind::Status);
    EXPECT_EQ(e.status, 308);
  }
}

TEST_F(HttpsHelpers, StatusesAndEmptyBodies) {
  trust_test_ca();
  for (int status : {200, 299}) EXPECT_EQ(http_get(server->url("/status/" + std::to_string(status))), "error page");
  for (int status : {300, 404, 500}) {
    try {
      http_get(server->url("/status/" + std::to_string(status)));
      ADD_FAILURE() << status;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind, HttpError::Kind::Status);
      EXPECT_EQ(e.status, status);
      EXPECT_NE(std::string(e.what()).find(std::to_string(status)), std::string::npos);
    }
  }
  EXPECT_EQ(http_get(server->url("/empty")), "");
}

// The open hook is called once for every final answer, an empty one too;
// either hook may be left out.
TEST_F(HttpsHelpers, OpenAndBodyHooks) {
  trust_test_ca();
  HttpRequest request;
  request.url = server->url("/hello");
  std::string body;
  http_request(request, {}, [&](std::string_view chunk) { body += chunk; });
  EXPECT_EQ(body, "hello body");
  std::string opened_url;
  http_request(request, [&](const HttpResponse& r) { opened_url = r.url; }, {});
  EXPECT_EQ(opened_url, request.url);
  int opened = 0;
  request.url = server->url("/empty");
  EXPECT_EQ(http_request(request, [&](const HttpResponse& r) { opened += r.status == 204; }, {}).status, 204);
  EXPECT_EQ(opened, 1);
}

// A host name no resolver knows reaches the server at the address the pin
// hook gives for it, and the certificate is still checked against the name.
TEST_F(HttpsHelpers, PinnedAddressesAreConnectedTo) {
  certs = std::make_unique<test::TestCertificates>(folders.tmp / "pinned-certs", "DNS:pinned.test");
  trust_test_ca();
  std::vector<std::string> asked;
  HttpRequest request;
  request.url = "https://pinned.test:" + std::to_string(server->port()) + "/hello";
  request.pin_address = [&](const std::string& host) -> std::optional<std::string> {
    asked.push_back(host);
    return "127.0.0.1";
  };
  std::string body;
  http_request(request, {}, [&](std::string_view chunk) { body += chunk; });
  EXPECT_EQ(body, "hello body");
  EXPECT_EQ(asked, std::vector<std::string>{"pinned.test"});

  // No address chosen: the system resolves the name, which no resolver
  // knows; an address the hook cannot be asked about is refused.
  request.pin_address = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  for (auto [url, kind] : {std::pair{request.url, HttpError::Kind::Resolve},
                           std::pair{std::string("https://[::1/hello"), HttpError::Kind::Refused}}) {
    request.url = url;
    try {
      http_request(request, {}, {});
      ADD_FAILURE() << url << " was opened";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind, kind) << url << ": " << e.what();
    }
  }
}

TEST_F(HttpsHelpers, NetworkFailuresByKind) {
  trust_test_ca();
  EXPECT_EQ(failure_kind(server->url("/slow"), 1s), HttpError::Kind::Timeout);
  EXPECT_EQ(failure_kind("https://nonexistent.invalid/x"), HttpError::Kind::Resolve);
  EXPECT_EQ(failure_kind("ftp://127.0.0.1/x"), HttpError::Kind::Refused);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int closed_port = ntohs(addr.sin_port);
  ::close(fd);
  EXPECT_EQ(failure_kind("https://127.0.0.1:" + std::to_string(closed_port) + "/"), HttpError::Kind::Connect);
}

TEST_F(HttpsHelpers, StreamsTheBodyAfterTheHeadAndPassesSinkFailuresThrough) {
  trust_test_ca();
  HttpRequest request;
  request.url = server->url("/chain/2");
  std::vector<std::string> events;
  HttpResponse response = http_request(
      request, [&](const HttpResponse& r) { events.push_back("open " + std::to_string(r.status)); },
      [&](std::string_view chunk) { events.push_back(std::string(chunk)); });
  EXPECT_EQ(events, (std::vector<std::string>{"open 200", "end of chain"}));
  EXPECT_EQ(response.url, server->url("/chain/0"));
  EXPECT_EQ(response.header("content-type"), "text/plain");

  struct DiskFull : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(http_request(request, nullptr, [](std::string_view) { throw DiskFull("full"); }), DiskFull);
}

// A body past the cap ends the request while it arrives, whether announced
// or endless; a server that keeps a slow trickle going past the deadline
// ends it too, also after a redirect.
TEST_F(HttpsHelpers, BoundsEndAnEndlessOrTricklingBody) {
  trust_test_ca();
  constexpr std::uint64_t kCap = 1ULL << 20;
  struct Case {
    const char* path;
    HttpBounds bounds;
    HttpError::Kind kind;
  } cases[] = {
      {"/endless", {0ms, kCap}, HttpError::Kind::TooLarge},
      {"/announced", {0ms, 4095}, HttpError::Kind::TooLarge},
      {"/trickle", {1500ms, 0}, HttpError::Kind::Timeout},
      {"/to-trickle", {1500ms, 0}, HttpError::Kind::Timeout},
  };
  for (const auto& c : cases) {
    try {
      http_get(server->url(c.path), 10s, c.bounds);
      ADD_FAILURE() << c.path << " was taken whole";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind, c.kind) << c.path << ": " << e.what();
    }
  }
  // The client stopped reading soon after the cap (socket buffers aside).
  EXPECT_LT(endless.sent.load(), 16 * kCap);
  EXPECT_EQ(http_get(server->url("/announced"), 10s, {0ms, 4096}), std::string(4096, 'a'));
}

// A plain HTTP server on 127.0.0.1 that answers one request with `answer`,
// byte for byte, and closes.
class RawAnswer {
 public:
  explicit RawAnswer(std::string answer) {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listening_, 1) != 0 ||
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    server_ = std::thread([this, answer = std::move(answer)] {
      int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string head;
      char c = 0;
      while (!head.ends_with("\r\n\r\n") && head.size() < 65536 && ::recv(fd, &c, 1, 0) == 1) head += c;
      (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      while (::recv(fd, &c, 1, 0) == 1) {
      }
      ::close(fd);
    });
  }
  ~RawAnswer() {
    ::shutdown(listening_, SHUT_RDWR);
    server_.join();
    ::close(listening_);
  }
  RawAnswer(const RawAnswer&) = delete;
  RawAnswer& operator=(const RawAnswer&) = delete;
  const std::string& url() const { return url_; }

 private:
  int listening_ = -1;
  std::string url_;
  std::thread server_;
};

// An informational head before the final one (100 Continue, 103 Early
// Hints, any 1xx) is not the answer: only the final head is opened and its
// body read.
TEST(HttpRawAnswers, OnlyTheFinalHeadIsOpened) {
  for (int informational : {100, 103, 199}) {
    RawAnswer server("HTTP/1.1 " + std::to_string(informational) +
                     " Wait\r\nLink: </a.css>; rel=preload\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    HttpRequest request;
    request.url = server.url();
    request.timeout = 10s;
    std::vector<long> opened;
    std::string body;
    HttpResponse response = http_request(
        request, [&](const HttpResponse& r) { opened.push_back(r.status); },
        [&](std::string_view chunk) { body.append(chunk); });
    EXPECT_EQ(response.status, 200) << informational;
    EXPECT_EQ(response.header("Link"), std::nullopt) << informational;
    EXPECT_EQ(opened, std::vector<long>{200}) << informational;
    EXPECT_EQ(body, "ok") << informational;
  }
}

// A Content-Length past the body cap is refused at the head, before the
// answer is opened; one within it is read whole.
TEST(HttpRawAnswers, AnAnnouncedLengthPastTheCapIsRefusedBeforeTheAnswerOpens) {
  struct Row {
    std::string length;
    std::size_t sent;
    std::optional<HttpError::Kind> failure;
    int opened;
  };
  const Row rows[] = {
      {"1000", 1000, HttpError::Kind::TooLarge, 0},
      {"1000000000000000000", 10, HttpError::Kind::TooLarge, 0},  // 19 digits
      {"109", 10, HttpError::Kind::TooLarge, 0},
      {"100", 100, std::nullopt, 1},
      {"0100", 100, std::nullopt, 1},
      // Opened at its head, then cut short.
      {"10", 0, HttpError::Kind::Transfer, 1},
      // Not a plain number: nothing is refused at the head (libcurl reads
      // the leading digits, or the body up to the end).
      {"5x", 5, std::nullopt, 1},
      {"10000000000000000000", 5, std::nullopt, 1},  // 20 digits
      {"00000000000000001000", 10, HttpError::Kind::Transfer, 1},
  };
  for (const Row& row : rows) {
    RawAnswer server("HTTP/1.1 200 OK\r\nContent-Length: " + row.length + "\r\nConnection: close\r\n\r\n" +
                     std::string(row.sent, 'x'));
    HttpRequest request;
    request.url = server.url();
    request.timeout = 10s;
    request.bounds.max_body_bytes = 100;
    int opened = 0;
    std::string body;
    try {
      http_request(
          request, [&](const HttpResponse&) { ++opened; }, [&](std::string_view chunk) { body.append(chunk); });
      EXPECT_EQ(row.failure, std::nullopt) << row.length;
      EXPECT_EQ(body.size(), row.sent) << row.length;
    } catch (const HttpError& e) {
      EXPECT_EQ(std::optional(e.kind), row.failure) << row.length << ": " << e.what();
    }
    EXPECT_EQ(opened, row.opened) << row.length;
  }
}

// Each head line is taken whole, whatever its line ending; an error status
// keeps its reason as sent and the start of its body, and opens nothing.
TEST(HttpRawAnswers, HeadLinesAreReadWhole) {
  struct Row {
    const char* name;
    std::string answer;
    long status;
    std::string reason;
    std::string body;  // the sink's, or the error's
    std::string content_type;
  };
  const Row rows[] = {
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Type:text/plain\nContent-Length: 2\n\nok", 200, "OK", "ok",
       "text/plain"},
      {"an error status", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 10\r\n\r\nerror page",
       404, "Not Found", "erro", "text/html"},
      {"a status without a reason, after one with",
       "HTTP/1.1 100 Wait\r\n\r\nHTTP/1.1 503\r\nContent-Length: 0\r\n\r\n", 503, "", "", ""},
      {"a trailer after a chunked body",
       "HTTP/1.1 200 Fine\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 1\r\n\r\n", 200,
       "Fine", "ok", ""},
  };
  for (const Row& row : rows) {
    RawAnswer server(row.answer);
    HttpRequest request;
    request.url = server.url();
    request.timeout = 10s;
    request.error_body_max_bytes = 4;
    int opened = 0;
    std::string body;
    auto on_open = [&](const HttpResponse& r) {
      ++opened;
      EXPECT_EQ(r.reason, row.reason) << row.name;
      EXPECT_EQ(r.header("Content-Type").value_or(""), row.content_type) << row.name;
    };
    try {
      HttpResponse response = http_request(request, on_open, [&](std::string_view chunk) { body.append(chunk); });
      EXPECT_EQ(response.status, row.status) << row.name;
      EXPECT_EQ(opened, 1) << row.name;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind, HttpError::Kind::Status) << row.name << ": " << e.what();
      EXPECT_EQ(e.status, row.status) << row.name;
      EXPECT_EQ(e.reason, row.reason) << row.name;
      EXPECT_EQ(opened, 0) << row.name;
      body = e.body;
    }
    EXPECT_EQ(body, row.body) << row.name;
  }
  // An error body shorter than the room kept is kept whole.
  RawAnswer server("HTTP/1.1 500 Broken\r\nContent-Length: 10\r\n\r\nerror page");
  HttpRequest request;
  request.url = server.url();
  request.error_body_max_bytes = 64;
  try {
    http_request(request, nullptr, nullptr);
    ADD_FAILURE() << "an error status was taken";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.body, "error page");
  }
}

// An open hook that throws ends the request before any of the body is
// handed on, and its exception reaches the caller unchanged.
TEST(HttpRawAnswers, AnOpenHookThatThrowsEndsTheRequest) {
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  RawAnswer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  HttpRequest request;
  request.url = server.url();
  int chunks = 0;
  EXPECT_THROW(http_request(
                   request, [](const HttpResponse&) { throw Refused("no room"); }, [&](std::string_view) { ++chunks; }),
               Refused);
  EXPECT_EQ(chunks, 0);
}

TEST(SslContext, EachCallMakesANewContext) {
  SslContext a = ssl_context();
  SslContext b = ssl_context();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(SSL_CTX_get_verify_mode(a.get()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

}  // namespace
}  // namespace vesk

// Remote previews against servers that trickle or cut their pictures short:
// the whole transfer has a deadline, and a picture that ends before its
// format's end is refused, whatever the server said about its length.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/previews/image_whole.h"
#include "app/previews/remote_image_fetch.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A server on 127.0.0.1 that answers each path with its bytes as they are
// (status line and headers included) and then closes: a body of no stated
// length ends where the bytes do.
class RawAnswers {
 public:
  explicit RawAnswers(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listening_, 16) != 0 ||
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawAnswers() {
    stop_ = true;
    thread_.join();
    ::close(listening_);
  }
  RawAnswers(const RawAnswers&) = delete;
  RawAnswers& operator=(const RawAnswers&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listening_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char c = 0;
      while (!head.ends_with("\r\n\r\n") && ::recv(fd, &c, 1, 0) == 1) head += c;
      std::size_t start = head.find(' ') + 1;
      auto it = answers_.find(head.substr(start, head.find(' ', start) - start));
      std::string answer = it == answers_.end() ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" : it->second;
      (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::map<std::string, std::string> answers_;
  int listening_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

RemoteImageFetchPolicy loopback_policy() {
  RemoteImageFetchPolicy policy;
  policy.allow_loopback_for_tests = true;
  return policy;
}

// One small picture of each kind the viewer shows, made by ffmpeg once.
const std::map<std::string, std::string>& pictures() {
  static const std::map<std::string, std::string> made = [] {
    test::TempDir dir;
    std::map<std::string, std::string> out;
    for (const char* ext : {"png", "jpg", "gif", "webp", "bmp", "avif"}) {
      std::filesystem::path file = dir / (std::string("picture.") + ext);
      std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=96x64:duration=1", "-frames:v", "1"};
      if (std::string(ext) == "avif") args.insert(args.end(), {"-c:v", "libaom-av1", "-still-picture", "1"});
      test::ffmpeg_generate(file, args);
      out[ext] = test::read_file(file);
    }
    return out;
  }();
  return made;
}

// Each kind whole, and cut at points through its body: only the whole
// picture reaches its format's end.
TEST(RemoteImageFetch, OnlyAPictureThatReachesItsFormatsEndIsWhole) {
  for (const auto& [kind, bytes] : pictures()) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(image_is_whole(bytes));
    for (std::size_t cut : {bytes.size() / 4, bytes.size() / 2, bytes.size() * 9 / 10, bytes.size() - 1})
      EXPECT_FALSE(image_is_whole(std::string_view(bytes).substr(0, cut))) << cut << " of " << bytes.size();
  }
  EXPECT_TRUE(image_is_whole("not a picture at all")) << "what the sniffing does not know is not judged";
}

// A server that states no length and closes before the picture's end: the
// fetch is refused as a cut transfer, while the whole picture is served.
TEST(RemoteImageFetch, APictureCutShortIsRefused) {
  std::map<std::string, std::string> answers;
  const std::map<std::string, std::string>& whole = pictures();
  for (const auto& [kind, bytes] : whole) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    answers["/whole." + kind] = head + bytes;
    answers["/cut." + kind] = head + bytes.substr(0, bytes.size() * 2 / 3);
  }
  RawAnswers server(answers);
  for (const auto& [kind, bytes] : whole) {
    SCOPED_TRACE(kind);
    RemoteImage full = fetch_remote_image(server.url("/whole." + kind), loopback_policy());
    ASSERT_TRUE(full.data) << full.error.value_or("");
    EXPECT_EQ(*full.data, bytes);
    RemoteImage cut = fetch_remote_image(server.url("/cut." + kind), loopback_policy());
    EXPECT_FALSE(cut.data);
    EXPECT_EQ(cut.error, "Unable to reach the image server.");
  }
}

// A server that sends a byte every 100 ms, each well within the wait for
// data, is given up at the whole transfer's deadline.
TEST(RemoteImageFetch, ATricklingServerIsGivenUpAtTheDeadline) {
  test::LoopbackServer server;
  std::atomic<bool> done{false};
  server.server().Get("/slow.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "image/png", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(100ms);
      // Long past any deadline the test waits for, the server gives up.
      if (done || offset >= 150) return false;
      return sink.write(offset == 0 ? "\x89" : "P", 1);
    });
  });
  server.start();
  RemoteImageFetchPolicy policy = loopback_policy();
  policy.deadline = 1s;
  auto start = Clock::now();
  RemoteImage image = fetch_remote_image(server.url("/slow.png"), policy);
  auto took = Clock::now() - start;
  done = true;
  EXPECT_FALSE(image.data);
  EXPECT_EQ(image.error, "Unable to reach the image server.");
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(loopback_policy().deadline, kImageViewerRemoteDeadline);
  EXPECT_LE(kImageViewerRemoteDeadline, 60s);
}

}  // namespace
}  // namespace vesk

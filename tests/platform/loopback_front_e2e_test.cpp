// The connection front alone, with small limits, on a real loopback port:
// which connection goes when the reader is over its bound, a body that
// trickles past the request deadline, and a flood of connections that
// close at once beside fair requests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback_connections.h"
#include "tests/support/client_flood.h"
#include "tests/support/eventually.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` within `limit` (unread bytes aside).
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Everything the server sends on `fd` until it closes or `limit` passes.
std::string read_answer(int fd, std::chrono::milliseconds limit) {
  std::string answer;
  auto until = Clock::now() + limit;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return answer;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

// The head of the request the front handed over, read through the stream.
std::optional<std::string> read_head(LoopbackStream& stream) {
  std::string head;
  char c = 0;
  while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
    if (stream.read(&c, 1) != 1) return std::nullopt;
    head += c;
  }
  return head;
}

bool write_answer(LoopbackStream& stream, const std::string& body, bool last) {
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                       (last ? "Connection: close\r\n" : "") + "\r\n" + body;
  return stream.write(answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
}

// A connection front behind a listening socket on 127.0.0.1, answering
// each request with `serve`.
class FrontOnPort {
 public:
  FrontOnPort(ConnectionLimits limits, ConnectionFront::Serve serve) : front_(limits, std::move(serve)) {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listening_, SOMAXCONN) != 0 ||
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listening_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) front_.accept(fd);
      }
    });
  }
  ~FrontOnPort() {
    stop_ = true;
    acceptor_.join();
    ::close(listening_);
  }
  FrontOnPort(const FrontOnPort&) = delete;
  FrontOnPort& operator=(const FrontOnPort&) = delete;

  int port() const { return port_; }
  const ConnectionFront& front() const { return front_; }

 private:
  ConnectionFront front_;
  int listening_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

// Answers "ok" and closes.
ConnectionFront::Serve answer_ok() {
  return [](LoopbackStream& stream, bool) {
    if (read_head(stream)) write_answer(stream, "ok", true);
    return false;
  };
}

// The path of a request head.
std::string path_of(const std::string& head) {
  std::size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// Answers a body of `size` bytes for every path but "/small", which gets
// two bytes, and keeps the connection unless told otherwise or the path is
// "/last".
ConnectionFront::Serve answer_of_size(std::size_t size) {
  return [size](LoopbackStream& stream, bool last) {
    std::optional<std::string> head = read_head(stream);
    if (!head) return false;
    bool close = last || path_of(*head) == "/last";
    return write_answer(stream, path_of(*head) == "/small" ? "ok" : std::string(size, 'x'), close) && !close;
  };
}

// The body of the whole answer on `fd` (its Content-Length read), or
// nothing when the answer did not come whole within `limit`.
std::optional<std::string> read_whole_body(int fd, std::chrono::milliseconds limit) {
  std::string answer;
  auto until = Clock::now() + limit;
  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    std::size_t head_end = answer.find("\r\n\r\n");
    std::size_t length_at = answer.find("Content-Length: ");
    if (head_end != std::string::npos && length_at < head_end) {
      std::size_t length = std::stoul(answer.substr(length_at + 16));
      if (answer.size() >= head_end + 4 + length) return answer.substr(head_end + 4, length);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// A fair request on its own connection: whether it was answered within `limit`.
bool fair_request_answered(int port, std::chrono::milliseconds limit) {
  int fd = connect_to(port);
  std::string request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  auto until = Clock::now() + limit;
  char buffer[256];
  while (answer.find("\r\n\r\nok") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer.find("\r\n\r\nok") != std::string::npos;
}

// Fair requests one after another for `length`: how many were not answered
// within 3 s.
int late_fair_requests(int port, std::chrono::milliseconds length) {
  int late = 0;
  for (auto until = Clock::now() + length; Clock::now() < until;) late += fair_request_answered(port, 3s) ? 0 : 1;
  return late;
}

test::FloodOptions slow_readers(int port, std::size_t count, std::size_t requests) {
  test::FloodOptions attack;
  attack.port = port;
  attack.count = count;
  attack.kind = test::FloodKind::SlowReader;
  attack.request = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  attack.requests = requests;
  attack.read_bytes = 4096;
  attack.pace = 3s;
  attack.reconnect = true;
  return attack;
}

// A connection with a small receive window that asks for `path` and never
// reads, or -1.
int asking_without_reading(int port, const std::string& path = "/big") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

const std::string kFairRequest = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Over the waiting bound the reader lets go of the connection that has
// waited longest, never the one that just came: a fair client whose head
// comes a moment after its connect is answered, the oldest silent one is
// closed.
TEST(LoopbackFront, OverTheWaitingBoundTheOldestConnectionGoes) {
  ConnectionLimits limits;
  limits.max_waiting = 4;
  limits.head_deadline = 30s;
  FrontOnPort server(limits, answer_ok());
  std::vector<int> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(connect_to(server.port()));
    ASSERT_TRUE(test::eventually([&] { return server.front().held_connections() == silent.size(); }));
  }
  int fair = connect_to(server.port());
  ASSERT_GE(fair, 0);
  EXPECT_TRUE(closed_by_server(silent.front(), 5s)) << "the oldest silent connection stays";
  (void)!::send(fair, kFairRequest.data(), kFairRequest.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_answer(fair, 5s).substr(0, 12), "HTTP/1.1 200");
  for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(closed_by_server(silent[i], 0ms)) << i;
  ::close(fair);
  for (int fd : silent) ::close(fd);
}

// Pipelining clients that read slowly, more of them than there are threads:
// the rest of each answer the client does not take is kept and sent as it
// reads, so no worker waits on them and fair requests are answered at once.
TEST(LoopbackFront, AnswersToSlowReadersAreKeptInsteadOfHoldingAWorker) {
  ConnectionLimits limits;
  limits.max_workers = 2;
  limits.max_threads = 2;
  FrontOnPort server(limits, answer_of_size(30000));
  test::ClientFlood flood(slow_readers(server.port(), 20, 200));
  ASSERT_TRUE(test::eventually([&] { return flood.connected(); }));
  EXPECT_EQ(late_fair_requests(server.port(), 4s), 0);
  EXPECT_GT(server.front().kept_bytes(), 0u) << "the slow readers never filled their sockets";
}

// A client that takes nothing of an answer kept for it is cut at its pace,
// and told at once: what was never sent is dropped, not left to go out
// ahead of the end of the stream.
TEST(LoopbackFront, AClientThatTakesNothingOfAKeptAnswerIsCutAtOnce) {
  ConnectionLimits limits;
  limits.stream.write_timeout = 300ms;
  limits.stream.max_kept_bytes = std::size_t{4} << 20;
  FrontOnPort server(limits, answer_of_size(std::size_t{3} << 20));
  int fd = asking_without_reading(server.port());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(test::eventually([&] { return server.front().kept_bytes() > 0; }, 5s)) << "nothing was kept";
  EXPECT_TRUE(closed_by_server(fd, 10s)) << "the connection was not cut, or its end waits behind unsent bytes";
  EXPECT_TRUE(test::eventually([&] { return server.front().kept_bytes() == 0; }, 5s));
  ::close(fd);
}

// Once a kept answer has gone whole, its connection is what the answer
// said: closed at once after the last one, open for the next request
// otherwise.
TEST(LoopbackFront, AKeptAnswerThatWentWholeLeavesItsConnectionAsTheAnswerSaid) {
  constexpr std::size_t kSize = std::size_t{3} << 20;
  ConnectionLimits limits;
  limits.head_deadline = 30s;
  limits.stream.write_timeout = 30s;
  limits.stream.max_kept_bytes = std::size_t{4} << 20;
  FrontOnPort server(limits, answer_of_size(kSize));
  auto something_kept = [&] { return server.front().kept_bytes() > 0; };

  int kept_alive = asking_without_reading(server.port());
  ASSERT_GE(kept_alive, 0);
  ASSERT_TRUE(test::eventually(something_kept, 5s)) << "nothing was kept";
  EXPECT_EQ(read_whole_body(kept_alive, 5s).value_or("").size(), kSize);
  std::string next = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(kept_alive, next.data(), next.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_whole_body(kept_alive, 5s), "ok") << "the connection did not carry the next request";
  ::close(kept_alive);

  int last = asking_without_reading(server.port(), "/last");
  ASSERT_GE(last, 0);
  ASSERT_TRUE(test::eventually(something_kept, 5s)) << "nothing was kept";
  EXPECT_EQ(read_whole_body(last, 5s).value_or("").size(), kSize);
  EXPECT_TRUE(closed_by_server(last, 5s)) << "the connection waits for its deadline after its last answer";
  ::close(last);
}

// The pace window a kept answer opened ends with that answer: the next
// answer kept on the same connection, asked for after a pause longer than
// the window, gets a window of its own instead of being cut at once.
TEST(LoopbackFront, EachKeptAnswerOfAConnectionGetsItsOwnPaceWindow) {
  // Past what the socket's buffers hold once they have grown, so the second
  // answer is kept too.
  constexpr std::size_t kSize = std::size_t{6} << 20;
  ConnectionLimits limits;
  limits.head_deadline = 30s;
  limits.stream.write_timeout = 2s;
  limits.stream.min_send_bytes = kSize * 4;  // only the delivery of an answer ends its window
  limits.stream.max_kept_bytes = std::size_t{8} << 20;
  FrontOnPort server(limits, answer_of_size(kSize));
  auto something_kept = [&] { return server.front().kept_bytes() > 0; };

  int fd = asking_without_reading(server.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(test::eventually(something_kept, 5s)) << "nothing was kept";
  // Once an answer is kept, the client reads as fast as it can: a window
  // of a few kilobytes would make the reading itself outlast the pace window
  // on a slow build.
  auto receive_buffer = [fd](int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); };
  receive_buffer(4 << 20);
  EXPECT_EQ(read_whole_body(fd, 5s).value_or("").size(), kSize);
  std::this_thread::sleep_for(2100ms);
  receive_buffer(4096);
  std::string again = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::send(fd, again.data(), again.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(test::eventually(something_kept, 5s)) << "nothing of the second answer was kept";
  receive_buffer(4 << 20);
  EXPECT_EQ(read_whole_body(fd, 5s).value_or("").size(), kSize) << "the second answer was cut";
  ::close(fd);
}

// Long before any deadline: a head past its size is refused and its
// connection let go, and so is one whose client resets while an answer is
// kept for it (with what was kept).
TEST(LoopbackFront, RefusedAndResetConnectionsAreLetGoAtOnce) {
  ConnectionLimits limits;
  limits.head_deadline = 30s;
  limits.max_head_bytes = 1024;
  limits.stream.write_timeout = 30s;
  limits.stream.max_kept_bytes = std::size_t{4} << 20;
  FrontOnPort server(limits, answer_of_size(std::size_t{3} << 20));
  auto none_held = [&] { return server.front().held_connections() == 0 && server.front().kept_bytes() == 0; };

  int large = connect_to(server.port());
  std::string head = "GET / HTTP/1.1\r\nX-Big: " + std::string(4000, 'a');
  (void)!::send(large, head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_answer(large, 5s).substr(0, 12), "HTTP/1.1 431");
  EXPECT_TRUE(test::eventually(none_held, 3s)) << "the refused connection is still held";
  ::close(large);

  int reader = asking_without_reading(server.port());
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(test::eventually([&] { return server.front().kept_bytes() > 0; }, 5s)) << "nothing was kept";
  linger reset{1, 0};
  ::setsockopt(reader, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(reader);
  EXPECT_TRUE(test::eventually(none_held, 3s)) << "the reset connection is still held";
}

// Answers too large to keep, to clients that read slowly: the workers
// waiting on them do not count against the worker bound, so a fair request
// still finds one; each of them is cut once it stays below the minimum pace.
TEST(LoopbackFront, WorkersWaitingOnSlowReadersLeaveRoomForFairRequests) {
  ConnectionLimits limits;
  limits.max_workers = 2;
  limits.max_threads = 64;
  FrontOnPort server(limits, answer_of_size(std::size_t{8} << 20));
  test::ClientFlood flood(slow_readers(server.port(), 20, 1));
  ASSERT_TRUE(test::eventually([&] { return flood.connected(); }));
  EXPECT_EQ(late_fair_requests(server.port(), 4s), 0);
  EXPECT_TRUE(test::eventually([&] { return flood.dropped_by_server() >= 20; }, 20s)) << flood.dropped_by_server();
}

// With one worker, clients that pipeline many requests and a fresh
// connection: the fresh request is served before the next pipelined ones
// waiting beside it, not behind one from each of them.
TEST(LoopbackFront, AFreshRequestGoesBeforeTheNextPipelinedOnes) {
  ConnectionLimits limits;
  limits.max_workers = 1;
  limits.max_threads = 1;
  std::mutex mutex;
  std::vector<std::pair<std::string, Clock::time_point>> served;
  FrontOnPort server(limits, [&](LoopbackStream& stream, bool last) {
    std::optional<std::string> head = read_head(stream);
    if (!head) return false;
    {
      std::lock_guard lock(mutex);
      served.emplace_back(path_of(*head), Clock::now());
    }
    std::this_thread::sleep_for(10ms);
    return write_answer(stream, "ok", last) && !last;
  });
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "GET /pipe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> pipelining;
  for (int i = 0; i < 10; ++i) {
    pipelining.push_back(connect_to(server.port()));
    (void)!::send(pipelining.back(), twenty.data(), twenty.size(), MSG_NOSIGNAL);
  }
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return served.size() >= 30;
  }));
  Clock::time_point sent = Clock::now();
  EXPECT_TRUE(fair_request_answered(server.port(), 5s));
  std::lock_guard lock(mutex);
  int before = 0;
  for (const auto& [path, at] : served) {
    if (path == "/small") break;
    before += at >= sent ? 1 : 0;
  }
  EXPECT_LE(before, 2) << "pipelined requests served after the fresh one came";
  for (int fd : pipelining) ::close(fd);
}

// A body that comes a byte at a time, each byte well within the read
// time-out, is cut at the request's deadline instead of keeping its worker
// until it ends.
TEST(LoopbackFront, ABodyTricklingPastTheRequestDeadlineIsCut) {
  ConnectionLimits limits;
  limits.request_read_deadline = 1s;
  FrontOnPort server(limits, [](LoopbackStream& stream, bool last) {
    std::optional<std::string> head = read_head(stream);
    if (!head) return false;
    std::string body(40, '\0');
    for (std::size_t got = 0; got < body.size();) {
      ssize_t n = stream.read(body.data() + got, body.size() - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return write_answer(stream, "whole body", last);
  });
  int fd = connect_to(server.port());
  std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n";
  (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  auto start = Clock::now();
  bool cut = false;
  for (int i = 0; i < 40 && !cut; ++i) {
    (void)!::send(fd, "x", 1, MSG_NOSIGNAL);
    cut = closed_by_server(fd, 100ms);
  }
  EXPECT_TRUE(cut) << "the whole body was read";
  EXPECT_LT(Clock::now() - start, 3500ms);
  EXPECT_EQ(read_answer(fd, 1s).find("whole body"), std::string::npos);
  ::close(fd);
}

// Eight threads connect and close as fast as they can while a fair client
// makes its requests one after another: the reader reads what has come
// before it lets anything go, so every fair request is answered.
TEST(LoopbackFront, AConnectAndCloseFloodLosesNoFairRequest) {
  ConnectionLimits limits;
  limits.max_waiting = 32;
  FrontOnPort server(limits, answer_ok());
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> flood{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 8; ++i)
    attackers.emplace_back([&] {
      while (!stop) {
        int fd = connect_to(server.port());
        if (fd >= 0) ::close(fd);
        ++flood;
      }
    });
  ASSERT_TRUE(test::eventually([&] { return flood > 2000; }));
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    int fd = connect_to(server.port());
    (void)!::send(fd, kFairRequest.data(), kFairRequest.size(), MSG_NOSIGNAL);
    answered += read_answer(fd, 5s).starts_with("HTTP/1.1 200") ? 1 : 0;
    ::close(fd);
  }
  stop = true;
  for (auto& t : attackers) t.join();
  EXPECT_EQ(answered, 40) << flood << " connections of the flood";
}

}  // namespace
}  // namespace vesk

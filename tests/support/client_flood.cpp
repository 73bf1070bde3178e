#include "tests/support/client_flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace vesk::test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ClientFlood::ClientFlood(FloodOptions options) : options_(options) {
  thread_ = std::thread([this] { run(); });
}

ClientFlood::~ClientFlood() { stop(); }

void ClientFlood::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

int ClientFlood::connect_one() {
  bool local = !options_.unix_path.empty();
  int fd = ::socket(local ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = -1;
  if (local) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, options_.unix_path.c_str(), sizeof addr.sun_path - 1);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(options_.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ++opened_;
  if (options_.kind == FloodKind::SlowHeaders) {
    std::string start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options_.port) + "\r\n";
    (void)!::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  }
  if (options_.kind == FloodKind::SlowReader) {
    std::string all;
    for (std::size_t i = 0; i < options_.requests; ++i) all += options_.request;
    // Whatever the socket takes at once: the rest is never sent.
    (void)!::send(fd, all.data(), all.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return fd;
}

// The slow readers' turn: `read_bytes` from each when `read` (once per
// pace); those the server closed (seen even before their unread answers are
// read) are left out and counted.
std::size_t ClientFlood::read_slowly(std::vector<int>& fds, bool read) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (int fd : fds) polled.push_back(pollfd{fd, POLLRDHUP, 0});
  ::poll(polled.data(), polled.size(), 0);
  std::vector<int> kept;
  std::size_t lost = 0;
  std::vector<char> sink(options_.read_bytes);
  for (const pollfd& p : polled) {
    bool closed = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    if (!closed && read) {
      ssize_t n = ::recv(p.fd, sink.data(), sink.size(), MSG_DONTWAIT);
      closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    if (!closed) {
      kept.push_back(p.fd);
      continue;
    }
    ::close(p.fd);
    ++dropped_;
    ++lost;
  }
  fds.swap(kept);
  return lost;
}

void ClientFlood::run() {
  auto until = Clock::now() + options_.give_up_after;
  std::vector<int> fds;
  for (std::size_t i = 0; i < options_.count && !stop_; ++i) {
    int fd = connect_one();
    if (fd >= 0) fds.push_back(fd);
  }
  open_ = fds.size();
  auto next_line = Clock::now() + options_.pace;
  int line = 0;
  while (options_.kind == FloodKind::SlowReader && !stop_ && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool read = Clock::now() >= next_line;
    if (read) next_line = Clock::now() + options_.pace;
    std::size_t lost = read_slowly(fds, read);
    for (; options_.reconnect && lost > 0 && !stop_; --lost) {
      int fd = connect_one();
      if (fd >= 0) fds.push_back(fd);
    }
    open_ = fds.size();
  }
  while (!stop_ && Clock::now() < until) {
    std::vector<pollfd> polled;
    polled.reserve(fds.size());
    for (int fd : fds) polled.push_back(pollfd{fd, POLLIN, 0});
    ::poll(polled.data(), polled.size(), 20);
    std::vector<int> kept;
    std::size_t lost = 0;
    for (const pollfd& p : polled) {
      if (p.revents == 0) {
        kept.push_back(p.fd);
        continue;
      }
      char sink[512];
      ssize_t n = ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        kept.push_back(p.fd);
        continue;
      }
      // Answered (a refusal) or closed: either way the server let it go.
      ::close(p.fd);
      ++dropped_;
      ++lost;
    }
    if (options_.reconnect) {
      for (; lost > 0 && !stop_; --lost) {
        int fd = connect_one();
        if (fd >= 0) kept.push_back(fd);
      }
    }
    fds.swap(kept);
    if (options_.kind == FloodKind::SlowHeaders && Clock::now() >= next_line) {
      std::string header = "X-Slow-" + std::to_string(line++) + ": 1\r\n";
      for (int fd : fds) (void)!::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      next_line = Clock::now() + options_.pace;
    }
    open_ = fds.size();
  }
  for (int fd : fds) ::close(fd);
  open_ = 0;
}

std::string plain_request(int port, const std::string& path, const std::string& more_headers) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more_headers + "\r\n";
}

std::optional<int> plain_get_status(int port, const std::string& path, std::chrono::milliseconds timeout) {
  httplib::Client client("127.0.0.1", port);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count() % 1000000;
  client.set_connection_timeout(seconds, micros);
  client.set_read_timeout(seconds, micros);
  client.set_write_timeout(seconds, micros);
  auto result = client.Get(path);
  if (!result) return std::nullopt;
  return result->status;
}

std::size_t process_thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace vesk::test

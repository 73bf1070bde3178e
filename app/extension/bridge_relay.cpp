/*
 * Passes browser messages to the application's local socket and brings the replies back. The outer
 * loop reads a length and a body, gets a reply through a fresh socket connection, and writes it
 * out before it reads the next message. The two sides are framed separately: native byte order
 * towards the browser, the extension frame functions towards the application. Failures on the
 * socket side become JSON error replies and the loop goes on, whereas failures on the browser side
 * end it.
 */
#include "app/extension/bridge_relay.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/core/json.h"
#include "app/extension/extension_frame.h"
#include "app/extension/extension_rules.h"

namespace vesk {

namespace {

// A socket descriptor closed with its owner.
class Socket {
 public:
  // A failed call leaves -1, which relay checks and the destructor skips. Copying is disabled
  // because two owners would close the same descriptor twice.
  Socket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A write may take only part of the data, so the rest is offered again; an interrupted call is
// simply repeated.
bool write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Grows with what arrives: an announced length is never allocated up front.
std::optional<std::string> read_exact_fd(int fd, std::size_t count) {
  std::string out;
  char piece[65536];
  while (out.size() < count) {
    // Asks for no more than is still missing, so bytes of a following message stay unread. For
    // 70000 bytes the first read takes at most 65536. End of input, an error or a timeout before
    // the full count gives nothing, while a count of 0 gives an empty string.
    ssize_t n = ::read(fd, piece, std::min(sizeof piece, count - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(piece, static_cast<std::size_t>(n));
  }
  return out;
}

std::string native_length(std::uint32_t length) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &length, 4);
  return out;
}

std::uint32_t native_length_of(const std::string& four) {
  std::uint32_t length = 0;
  std::memcpy(&length, four.data(), 4);
  return length;
}

std::string error_reply(const char* code, const char* message) { return reply_body(extension_error(code, message)); }

// No body and too_large unset means the exchange itself failed.
struct RelayAnswer {
  std::optional<std::string> body;
  bool too_large = false;  // the reply announced more than a browser takes
};

RelayAnswer relay(const std::string& socket_path, const std::string& body) {
  Socket sock;
  sockaddr_un addr{};
  // The path must leave room for its terminating zero: with the 108 bytes Linux provides, 107
  // characters fit and 108 are refused.
  if (sock.fd() < 0 || socket_path.size() >= sizeof addr.sun_path) return {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // The limit applies to each single read or write, not to the whole exchange.
  timeval tv{static_cast<time_t>(kBridgeReplyTimeout.count()), 0};
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  if (!write_all_fd(sock.fd(), encode_frame(body))) return {};
  auto header = read_exact_fd(sock.fd(), 4);
  if (!header) return {};
  std::uint32_t length = frame_length_of(*header);
  // Checked before any of the body is read: 1048576 is still accepted, 1048577 is not.
  if (length > kNativeMessageMaxReplyBytes) return {std::nullopt, true};
  return {read_exact_fd(sock.fd(), length), false};
}

}  // namespace

std::optional<std::string> relay_to_application(const std::string& socket_path, const std::string& body) {
  return relay(socket_path, body).body;
}

std::string bridge_reply_for(const std::string& socket_path, const std::string& body) {
  RelayAnswer reply = relay(socket_path, body);
  if (reply.too_large) return error_reply("REPLY_TOO_LARGE", "The reply is too large.");
  if (!reply.body) return error_reply("APP_NOT_RUNNING", "Vesk is not running.");
  return *reply.body;
}

// Input that ends before a full 4-byte header is the normal end, status 0. A bad length, a body
// cut short or a failed write gives 1.
int run_native_messaging_host(int in_fd, int out_fd, const std::string& socket_path) {
  for (;;) {
    auto header = read_exact_fd(in_fd, 4);
    if (!header) return 0;
    std::uint32_t length = native_length_of(*header);
    // The body of a message with a bad length is left unread, so the start of the next one could
    // not be found and the host stops.
    if (!request_length_in_bounds(length)) return 1;
    auto body = read_exact_fd(in_fd, length);
    if (!body) return 1;
    std::string reply = bridge_reply_for(socket_path, *body);
    if (!write_all_fd(out_fd, native_length(static_cast<std::uint32_t>(reply.size())) + reply)) return 1;
  }
}

}  // namespace vesk

// The bridge program's relay against an application end that announces a
// reply far beyond what a browser takes: refused from the announcement,
// without memory for it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "app/core/json_parse.h"
#include "app/extension/bridge_relay.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::peak_resident_bytes;

// Accepts one connection, takes its request and answers a bare length.
class AnnouncingEnd {
 public:
  AnnouncingEnd(std::string path, std::uint32_t announced) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("cannot listen on " + path_);
    thread_ = std::thread([this, announced] {
      int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char request[256];
      (void)!::recv(conn, request, sizeof request, 0);
      std::string header(4, '\0');
      std::memcpy(header.data(), &announced, 4);  // little-endian on the machines this runs on
      (void)!::send(conn, header.data(), header.size(), MSG_NOSIGNAL);
      (void)!::send(conn, "{}", 2, MSG_NOSIGNAL);
      ::close(conn);
    });
  }
  ~AnnouncingEnd() {
    thread_.join();
    ::close(fd_);
  }
  AnnouncingEnd(const AnnouncingEnd&) = delete;
  AnnouncingEnd& operator=(const AnnouncingEnd&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
};

TEST(BridgeRelayBounds, AHugeAnnouncedReplyIsRefusedUnread) {
  test::TempDir dir;
  std::string path = (dir / "app.sock").string();
  std::uint64_t before = peak_resident_bytes();
  std::string reply;
  {
    AnnouncingEnd end(path, 0xFFFFFFF0u);
    reply = bridge_reply_for(path, R"({"type": "ping"})");
  }
  EXPECT_EQ(parse_json_exact(reply)["code"], "REPLY_TOO_LARGE") << reply;
  EXPECT_LT(peak_resident_bytes() - before, std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace vesk

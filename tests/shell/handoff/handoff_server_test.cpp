// A second start hands its file to the running server over the real socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/single_instance.h"
#include "platform/ipc.h"
#include "tests/support/recording_page.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;

TEST(HandOff, ASecondStartReachesTheRunningServer) {
  TempDir dir;
  test::write_file(dir / "a.mp4", "x");
  static test::RecordingPage page;  // the server thread keeps it for the life of the process
  start_file_handoff_server(page);
  EXPECT_TRUE(wait_and_focus_existing_main_window(5.0, 0.05));
  EXPECT_TRUE(send_file_to_running_instance(dir / "a.mp4"));
  page.wait_until([](const std::vector<std::string>& s) { return !s.empty(); }, std::chrono::seconds(2));
  EXPECT_EQ(page.scripts(), (std::vector<std::string>{"window.openMediaFile && window.openMediaFile(\"" +
                                                      (dir / "a.mp4").string() + "\")"}));
  EXPECT_FALSE(send_file_to_running_instance(""));
  EXPECT_FALSE(send_file_to_running_instance("/bad/\xff"));

  // A local process that connects and stays silent delays no other client:
  // the next start's file opens while it is still connected.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = ipc::socket_path(kHandoffPipeName);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  test::write_file(dir / "b.mp4", "x");
  EXPECT_TRUE(send_file_to_running_instance(dir / "b.mp4"));
  page.wait_until([](const std::vector<std::string>& s) { return s.size() >= 2; }, std::chrono::seconds(20));
  ASSERT_EQ(page.scripts().size(), 2u) << "the file waited for the silent client";
  EXPECT_EQ(page.scripts().back(),
            "window.openMediaFile && window.openMediaFile(\"" + (dir / "b.mp4").string() + "\")");
  // The server gives up on the silent client after its deadline.
  timeval limit{60, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte = 0;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0) << "closed by the server";
  ::close(silent);
}

}  // namespace
}  // namespace vesk

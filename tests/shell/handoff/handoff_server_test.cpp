// A second start hands its file to the running server over the real socket,
// also while silent local clients hold it, and files handed over quickly
// one after another reach the page in the order they were sent.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/single_instance.h"
#include "platform/ipc.h"
#include "tests/support/listening_socket.h"
#include "tests/support/recording_page.h"
#include "tests/support/temp_dir.h"

namespace vesk {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// The page of the program's one server, started (and listening) by the
// first test that asks.
test::RecordingPage& served_page() {
  static test::RecordingPage page;  // the server thread keeps it for the life of the process
  static bool started = [] {
    start_file_handoff_server(page);
    return test::wait_until_listening(ipc::socket_path(kHandoffPipeName));
  }();
  EXPECT_TRUE(started);
  page.on_script = nullptr;
  page.clear();
  return page;
}

std::string open_script(const std::filesystem::path& file) {
  return "window.openMediaFile && window.openMediaFile(\"" + file.string() + "\")";
}

// A local client that connects to the hand-off socket and says nothing.
int silent_client() { return test::connect_unix_socket(ipc::socket_path(kHandoffPipeName)); }

// Whether the server closed `fd` within `limit`.
bool closed_by_server(int fd, std::chrono::milliseconds limit) {
  timeval wait{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) == 0;
}

TEST(HandOff, ASecondStartReachesTheRunningServer) {
  TempDir dir;
  test::write_file(dir / "a.mp4", "x");
  test::RecordingPage& page = served_page();
  EXPECT_TRUE(wait_and_focus_existing_main_window(5.0, 0.05));
  EXPECT_TRUE(send_file_to_running_instance(dir / "a.mp4"));
  page.wait_until([](const std::vector<std::string>& s) { return !s.empty(); }, std::chrono::seconds(2));
  EXPECT_EQ(page.scripts(), (std::vector<std::string>{"window.openMediaFile && window.openMediaFile(\"" +
                                                      (dir / "a.mp4").string() + "\")"}));
  EXPECT_FALSE(send_file_to_running_instance(""));
  EXPECT_FALSE(send_file_to_running_instance("/bad/\xff"));

  // A local process that connects and stays silent delays no other client:
  // the next start's file opens while it is still connected.
  int silent = silent_client();
  ASSERT_GE(silent, 0);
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

// Sixty-four local clients that connect and stay silent, more than any
// number of readers: a second start's file reaches the page at once, not
// after their deadlines, and each of them is let go at its deadline.
TEST(HandOff, SilentClientsHoldingTheSocketDelayNoSecondStart) {
  TempDir dir;
  test::write_file(dir / "c.mp4", "x");
  test::RecordingPage& page = served_page();
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(silent_client());
  ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(send_file_to_running_instance(dir / "c.mp4"));
  EXPECT_TRUE(page.wait_until([](const std::vector<std::string>& s) { return !s.empty(); }, 30s));
  auto shown = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(page.scripts(), std::vector<std::string>{open_script(dir / "c.mp4")});
  // Their deadline is 2 s: one at a time, or eight at a time, would take 16 s or more.
  EXPECT_LT(shown, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count() << " ms";
  for (int fd : silent) EXPECT_TRUE(closed_by_server(fd, 10s));
  for (int fd : silent) ::close(fd);
}

// Files handed over one right after another while the page takes a moment
// for each reach it in the order they were sent.
TEST(HandOff, FilesHandedOverQuicklyReachThePageInOrder) {
  TempDir dir;
  test::RecordingPage& page = served_page();
  page.on_script = [](const std::string&) { std::this_thread::sleep_for(20ms); };
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    std::filesystem::path file = dir / ("file" + std::to_string(i) + ".mkv");
    test::write_file(file, "x");
    expected.push_back(open_script(file));
  }
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(send_file_to_running_instance(dir / ("file" + std::to_string(i) + ".mkv")));
  EXPECT_TRUE(page.wait_until([](const std::vector<std::string>& s) { return s.size() >= 16; }, 30s));
  EXPECT_EQ(page.scripts(), expected);
  page.on_script = nullptr;
}

}  // namespace
}  // namespace vesk

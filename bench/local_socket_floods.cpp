// The two local sockets under silent clients (not in CI), in a private
// runtime folder:
//   hand-off   64 and then 1000 silent clients hold the socket; a second
//              start's file is handed over 5 times and the time until the
//              page is asked to open it is measured
//   extension  3000 silent clients that come back as soon as they are
//              dropped, while one client pings in turn
// Prints the latencies, the most threads of the process and its resident
// memory above the quiet start. Usage: local_socket_floods [seconds, default 10]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/extension/extension_frame.h"
#include "app/extension/extension_server.h"
#include "app/shell/single_instance.h"
#include "platform/ipc.h"
#include "tests/support/client_flood.h"
#include "tests/support/listening_socket.h"
#include "tests/support/processes.h"
#include "tests/support/recording_page.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

void handoff_under(std::size_t silent_count, vesk::test::RecordingPage& page, const fs::path& dir) {
  std::uint64_t idle = vesk::test::tree_resident_bytes();
  vesk::test::TreeMemoryPeak memory;
  std::vector<int> silent;
  std::string socket = vesk::ipc::socket_path(vesk::kHandoffPipeName);
  for (std::size_t i = 0; i < silent_count; ++i) silent.push_back(vesk::test::connect_unix_socket(socket));
  std::vector<double> shown;
  std::size_t most_threads = 0;
  for (int i = 0; i < 5; ++i) {
    fs::path file = dir / ("clip" + std::to_string(silent_count) + "_" + std::to_string(i) + ".mp4");
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);
    std::size_t before = page.scripts().size();
    auto start = Clock::now();
    vesk::send_file_to_running_instance(file);
    page.wait_until([before](const std::vector<std::string>& s) { return s.size() > before; },
                    std::chrono::minutes(10));
    shown.push_back(ms_since(start));
    most_threads = std::max(most_threads, vesk::test::process_thread_count());
  }
  std::uint64_t growth = std::max(memory.stop(), idle) - idle;
  for (int fd : silent) ::close(fd);
  std::printf("hand-off    %4zu silent  shown p50 %9.1f ms  max %9.1f ms  threads %zu  memory +%llu MB\n", silent_count,
              percentile(shown, 0.5), percentile(shown, 1.0), most_threads,
              static_cast<unsigned long long>(growth >> 20));
  std::fflush(stdout);
}

// One ping on a fresh connection: its time, or a negative one when unanswered.
double ping(const std::string& socket) {
  auto start = Clock::now();
  int fd = vesk::test::connect_unix_socket(socket);
  if (fd < 0) return -1;
  std::string frame = vesk::encode_frame(R"({"type": "ping"})");
  (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply.size() > 4 ? ms_since(start) : -1;
}

void extension_under_flood(std::chrono::seconds length) {
  vesk::test::RecordingPage page;
  vesk::ExtensionJobServer server(page, vesk::ExtensionServices{});
  std::string socket = vesk::ipc::socket_path(vesk::kExtensionPipeName);
  vesk::test::wait_until_listening(socket);
  std::vector<double> quiet;
  for (int i = 0; i < 200; ++i) quiet.push_back(ping(socket));
  std::uint64_t idle = vesk::test::tree_resident_bytes();
  vesk::test::TreeMemoryPeak memory;
  vesk::test::FloodOptions silent;
  silent.unix_path = socket;
  silent.count = 3000;
  silent.kind = vesk::test::FloodKind::Silent;
  silent.give_up_after = length + std::chrono::seconds(30);
  silent.reconnect = true;
  std::vector<double> attacked;
  int unanswered = 0;
  std::size_t most_threads = 0;
  {
    vesk::test::ClientFlood flood(silent);
    for (auto until = Clock::now() + std::chrono::seconds(30); !flood.connected() && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto until = Clock::now() + length; Clock::now() < until;) {
      double ms = ping(socket);
      if (ms < 0) ++unanswered;
      else attacked.push_back(ms);
      most_threads = std::max(most_threads, vesk::test::process_thread_count());
    }
  }
  std::uint64_t growth = std::max(memory.stop(), idle) - idle;
  std::printf("extension   quiet        ping p50 %8.2f ms  p99 %8.2f ms\n", percentile(quiet, 0.5),
              percentile(quiet, 0.99));
  std::printf(
      "extension   3000 silent  ping p50 %8.2f ms  p99 %8.2f ms  unanswered %d of %zu  threads %zu  memory +%llu "
      "MB\n",
      percentile(attacked, 0.5), percentile(attacked, 0.99), unanswered, attacked.size() + unanswered, most_threads,
      static_cast<unsigned long long>(growth >> 20));
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 10);
  fs::path dir = fs::temp_directory_path() / ("vesk-socket-floods-" + std::to_string(::getpid()));
  fs::create_directories(dir / "run");
  ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  static vesk::test::RecordingPage page;  // the hand-off server keeps it for the life of the process
  vesk::start_file_handoff_server(page);
  vesk::test::wait_until_listening(vesk::ipc::socket_path(vesk::kHandoffPipeName));
  handoff_under(64, page, dir);
  handoff_under(1000, page, dir);
  extension_under_flood(length);
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::fflush(nullptr);
  std::_Exit(0);  // the hand-off server's threads are neither stopped nor awaited
}

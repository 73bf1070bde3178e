// Soak of the loopback servers (not in CI): the video server and the page
// server, each first alone and then under 200 slow-header and 200 silent
// connections (dropped ones are opened again at once) for the attack's
// length, while one well-behaved client asks for a range of the video or for
// the page over and over and measures its latency. Prints p50/p99 for both
// phases and the share of requests served; the goal is the attack's p99
// within 3x the quiet one. Usage: loopback_soak [attack seconds, default 60]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/previews/video_server.h"
#include "platform/webview/page_server.h"
#include "tests/support/client_flood.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Phase {
  std::vector<double> latencies_ms;
  int failed = 0;

  double percentile(double p) const {
    if (latencies_ms.empty()) return 0;
    std::vector<double> sorted = latencies_ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
  }
  double served_share() const {
    double total = static_cast<double>(latencies_ms.size()) + failed;
    return total == 0 ? 0 : 100.0 * static_cast<double>(latencies_ms.size()) / total;
  }
};

// One request on a fresh connection, as a page's new fetch would be made.
bool one_request(int port, const std::string& path, const httplib::Headers& headers) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  auto result = client.Get(path, headers);
  return result && (result->status == 200 || result->status == 206);
}

Phase measure(int port, const std::string& path, const httplib::Headers& headers, std::chrono::seconds length) {
  Phase phase;
  for (auto end = Clock::now() + length; Clock::now() < end;) {
    auto start = Clock::now();
    bool ok = one_request(port, path, headers);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ok) phase.latencies_ms.push_back(ms);
    else ++phase.failed;
  }
  return phase;
}

bool soak(const char* name, int port, const std::string& path, const httplib::Headers& headers,
          std::chrono::seconds attack_length) {
  Phase quiet = measure(port, path, headers, std::chrono::seconds(10));
  vesk::test::FloodOptions slow;
  slow.port = port;
  slow.count = 200;
  slow.kind = vesk::test::FloodKind::SlowHeaders;
  slow.pace = std::chrono::milliseconds(1000);
  slow.give_up_after = attack_length + std::chrono::seconds(5);
  slow.reconnect = true;
  vesk::test::FloodOptions idle = slow;
  idle.kind = vesk::test::FloodKind::Silent;
  Phase attacked;
  std::size_t dropped = 0;
  {
    vesk::test::ClientFlood slow_flood(slow);
    vesk::test::ClientFlood idle_flood(idle);
    while (!slow_flood.connected() || !idle_flood.connected())
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    attacked = measure(port, path, headers, attack_length);
    dropped = slow_flood.dropped_by_server() + idle_flood.dropped_by_server();
  }
  double ratio = quiet.percentile(0.99) > 0 ? attacked.percentile(0.99) / quiet.percentile(0.99) : 0;
  std::printf("%-13s quiet  p50 %7.2f ms  p99 %7.2f ms  served %6.2f%% (%zu)\n", name, quiet.percentile(0.5),
              quiet.percentile(0.99), quiet.served_share(), quiet.latencies_ms.size());
  std::printf("%-13s attack p50 %7.2f ms  p99 %7.2f ms  served %6.2f%% (%zu)  p99 x%.2f  attackers dropped %zu\n", name,
              attacked.percentile(0.5), attacked.percentile(0.99), attacked.served_share(),
              attacked.latencies_ms.size(), ratio, dropped);
  return attacked.failed == 0 && ratio <= 3.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds attack_length(argc > 1 ? std::atoi(argv[1]) : 60);
  fs::path dir = fs::temp_directory_path() / ("vesk-soak-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream page(dir / "index.html");
    page << "<!doctype html><title>soak</title>" << std::string(20000, ' ');
    std::ofstream video(dir / "clip.mp4", std::ios::binary);
    std::string block(1 << 20, '\x42');
    for (int i = 0; i < 16; ++i) video << block;
  }
  bool ok = true;
  {
    vesk::VideoServer video("");
    video.set_file(dir / "clip.mp4");
    std::string url = video.url();
    std::string path = url.substr(url.find("/video/"));
    ok &= soak("video server", video.port(), path, {{"Range", "bytes=0-65535"}}, attack_length);
  }
  {
    vesk::webview::PageServer page(dir);
    ok &= soak("page server", page.port(), "/index.html", {}, attack_length);
  }
  fs::remove_all(dir);
  std::printf("%s\n", ok ? "goal met: every request served, p99 within 3x" : "goal missed");
  return ok ? 0 : 1;
}

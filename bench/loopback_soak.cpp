// Soak of the loopback servers (not in CI): the video server and the page
// server, each first alone and then under each attack for its length, while
// one well-behaved client asks for a range of the video or for the page
// over and over (each on a fresh connection, 5 s time-out) and measures its
// latency. The attacks (their connections opened again as soon as they are
// dropped):
//   slow-heads   200 slow-header and 200 silent connections
//   pipelining   100 clients sending 200 pipelined requests each, then
//                reading 4 KiB of the answers every 3 s
//   slow-body    100 clients asking for the whole video (1 GiB), reading
//                4 KiB of it every 3 s (video server only)
//   close-flood  8 threads connecting and closing at once, as fast as they can
// Prints p50/p99 for both phases, the share of requests served, the most
// threads of the process and its resident memory above the quiet phase; the
// goal is every request served and the attack's p99 within 3x the quiet one.
// Usage: loopback_soak [attack seconds, default 60] [attack names...]
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/previews/video_server.h"
#include "platform/webview/page_server.h"
#include "tests/support/client_flood.h"
#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Phase {
  std::vector<double> latencies_ms;
  int failed = 0;
  std::size_t most_threads = 0;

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
    phase.most_threads = std::max(phase.most_threads, vesk::test::process_thread_count());
  }
  return phase;
}

// An attack running while it lives.
class Attack {
 public:
  virtual ~Attack() = default;
  virtual bool ready() const = 0;
  virtual std::size_t dropped() const = 0;
};

class Floods : public Attack {
 public:
  explicit Floods(const std::vector<vesk::test::FloodOptions>& all) {
    for (const auto& options : all) floods_.push_back(std::make_unique<vesk::test::ClientFlood>(options));
  }
  bool ready() const override {
    return std::all_of(floods_.begin(), floods_.end(), [](const auto& f) { return f->connected(); });
  }
  std::size_t dropped() const override {
    std::size_t n = 0;
    for (const auto& f : floods_) n += f->dropped_by_server();
    return n;
  }

 private:
  std::vector<std::unique_ptr<vesk::test::ClientFlood>> floods_;
};

class CloseFlood : public Attack {
 public:
  explicit CloseFlood(int port) {
    for (int i = 0; i < 8; ++i)
      threads_.emplace_back([this, port] {
        while (!stop_) {
          int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_port = htons(static_cast<uint16_t>(port));
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ++made_;
          ::close(fd);
        }
      });
  }
  ~CloseFlood() override {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  bool ready() const override { return made_ > 1000; }
  std::size_t dropped() const override { return made_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> made_{0};
  std::vector<std::thread> threads_;
};

using AttackMaker = std::function<std::unique_ptr<Attack>(int port, const std::string& path)>;

std::unique_ptr<Attack> slow_heads(int port, std::chrono::seconds length) {
  vesk::test::FloodOptions slow;
  slow.port = port;
  slow.count = 200;
  slow.kind = vesk::test::FloodKind::SlowHeaders;
  slow.pace = std::chrono::milliseconds(1000);
  slow.give_up_after = length + std::chrono::seconds(5);
  slow.reconnect = true;
  vesk::test::FloodOptions idle = slow;
  idle.kind = vesk::test::FloodKind::Silent;
  return std::make_unique<Floods>(std::vector<vesk::test::FloodOptions>{slow, idle});
}

std::unique_ptr<Attack> slow_readers(int port, const std::string& request, std::size_t requests,
                                     std::chrono::seconds length) {
  vesk::test::FloodOptions readers;
  readers.port = port;
  readers.count = 100;
  readers.kind = vesk::test::FloodKind::SlowReader;
  readers.request = request;
  readers.requests = requests;
  readers.read_bytes = 4096;
  readers.pace = std::chrono::seconds(3);
  readers.give_up_after = length + std::chrono::seconds(5);
  readers.reconnect = true;
  return std::make_unique<Floods>(std::vector<vesk::test::FloodOptions>{readers});
}

bool soak(const char* server, const char* attack_name, int port, const std::string& path,
          const httplib::Headers& headers, const Phase& quiet, std::unique_ptr<Attack> attack,
          std::chrono::seconds attack_length) {
  std::uint64_t idle = vesk::test::tree_resident_bytes();
  vesk::test::TreeMemoryPeak memory;
  for (auto until = Clock::now() + std::chrono::seconds(20); !attack->ready() && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Phase attacked = measure(port, path, headers, attack_length);
  std::size_t dropped = attack->dropped();
  attack.reset();
  std::uint64_t growth = std::max(memory.stop(), idle) - idle;
  double ratio = quiet.percentile(0.99) > 0 ? attacked.percentile(0.99) / quiet.percentile(0.99) : 0;
  std::printf(
      "%-12s %-11s p50 %7.2f ms  p99 %8.2f ms  served %6.2f%% (%zu)  p99 x%.2f  threads %zu  memory +%llu MB  "
      "attackers %zu\n",
      server, attack_name, attacked.percentile(0.5), attacked.percentile(0.99), attacked.served_share(),
      attacked.latencies_ms.size(), ratio, attacked.most_threads, static_cast<unsigned long long>(growth >> 20),
      dropped);
  std::fflush(stdout);
  return attacked.failed == 0 && ratio <= 3.0;
}

bool soak_server(const char* name, int port, const std::string& path, const httplib::Headers& headers,
                 const std::set<std::string>& attacks, std::chrono::seconds length, bool is_video) {
  Phase quiet = measure(port, path, headers, std::chrono::seconds(10));
  std::printf("%-12s %-11s p50 %7.2f ms  p99 %8.2f ms  served %6.2f%% (%zu)  threads %zu\n", name, "quiet",
              quiet.percentile(0.5), quiet.percentile(0.99), quiet.served_share(), quiet.latencies_ms.size(),
              quiet.most_threads);
  bool ok = true;
  if (attacks.count("slow-heads"))
    ok &= soak(name, "slow-heads", port, path, headers, quiet, slow_heads(port, length), length);
  if (attacks.count("pipelining"))
    ok &= soak(name, "pipelining", port, path, headers, quiet,
               slow_readers(port, vesk::test::plain_request(port, path), 200, length), length);
  if (attacks.count("slow-body") && is_video)
    ok &= soak(name, "slow-body", port, path, headers, quiet,
               slow_readers(port, vesk::test::plain_request(port, path), 1, length), length);
  if (attacks.count("close-flood"))
    ok &= soak(name, "close-flood", port, path, headers, quiet, std::make_unique<CloseFlood>(port), length);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 60);
  std::set<std::string> attacks;
  for (int i = 2; i < argc; ++i) attacks.insert(argv[i]);
  if (attacks.empty()) attacks = {"slow-heads", "pipelining", "slow-body", "close-flood"};
  fs::path dir = fs::temp_directory_path() / ("vesk-soak-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream page(dir / "index.html");
    page << "<!doctype html><title>soak</title>" << std::string(20000, ' ');
    std::ofstream video(dir / "clip.mp4", std::ios::binary);
  }
  // Larger than what the sockets of a hundred slow readers hold (sparse: it
  // costs no disk).
  fs::resize_file(dir / "clip.mp4", std::uintmax_t{1} << 30);
  bool ok = true;
  {
    vesk::VideoServer video("");
    video.set_file(dir / "clip.mp4");
    std::string url = video.url();
    std::string path = url.substr(url.find("/video/"));
    ok &= soak_server("video server", video.port(), path, {{"Range", "bytes=0-65535"}}, attacks, length, true);
  }
  {
    vesk::webview::PageServer page(dir);
    ok &= soak_server("page server", page.port(), "/index.html", {}, attacks, length, false);
  }
  fs::remove_all(dir);
  std::printf("%s\n", ok ? "goal met: every request served, p99 within 3x" : "goal missed");
  return ok ? 0 : 1;
}

// Random 1 MiB byte ranges of one large file over loopback HTTP, one
// keep-alive connection: total throughput and per-request latency (p50,
// p99). With a URL it measures that server (nginx in video_server.sh);
// without, it starts the application's video server on the file in this
// process and measures it.
//
//   video_server_ranges <file> [<url>] [<count>]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/previews/video_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: video_server_ranges <file> [<url>] [<count>]\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const std::uint64_t size = std::filesystem::file_size(file);
  const int count = argc > 3 ? std::stoi(argv[3]) : 1000;
  std::unique_ptr<vesk::VideoServer> ours;
  std::string url = argc > 2 ? argv[2] : "";
  if (url.empty() || url == "-") {
    ours = std::make_unique<vesk::VideoServer>("");
    ours->set_file(file);
    url = ours->url();
  }
  // "http://127.0.0.1:<port><path>"
  std::smatch parts;
  std::regex form(R"(http://127\.0\.0\.1:(\d+)(/[^?]*).*)");
  if (!std::regex_match(url, parts, form)) {
    std::fprintf(stderr, "not a loopback URL: %s\n", url.c_str());
    return 2;
  }
  httplib::Client client("127.0.0.1", std::stoi(parts[1]));
  client.set_keep_alive(true);
  const std::string path = parts[2];
  constexpr std::uint64_t kRange = 1 << 20;
  std::mt19937_64 random(20261218);
  std::uniform_int_distribution<std::uint64_t> start(0, size - kRange);
  std::vector<double> latencies;
  std::uint64_t bytes = 0;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::uint64_t first = start(random);
    auto t0 = std::chrono::steady_clock::now();
    auto res =
        client.Get(path, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + kRange - 1)}});
    auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != 206 || res->body.size() != kRange) {
      std::fprintf(stderr, "request %d failed\n", i);
      return 1;
    }
    bytes += res->body.size();
    latencies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  std::printf("%d ranges of 1 MiB: %.0f MiB/s, p50 %.2f ms, p99 %.2f ms\n", count,
              static_cast<double>(bytes) / (1 << 20) / seconds, at(0.5), at(0.99));
  return 0;
}

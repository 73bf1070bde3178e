// Random 1 MiB byte ranges of one large file over loopback HTTP, one
// keep-alive connection: total throughput and per-request latency (p50,
// p99). With a URL it measures that server; without, it starts the
// application's video server on the file in this process and measures it.
// With --serve it only runs the video server on the file, prints its URL and
// serves until its standard input closes (so that video_server.sh measures
// it from another process, as it does nginx).
//
//   video_server_ranges <file> [<url>] [<count>]
//   video_server_ranges --serve <file>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/previews/video_server.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") {
    vesk::VideoServer server("");
    server.set_file(argv[2]);
    std::printf("%s\n", server.url().c_str());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: video_server_ranges <file> [<url>] [<count>]\n");
    return 2;
  }
  const std::filesystem::path file = argv[1];
  const std::uint64_t size = std::filesystem::file_size(file);
  const int count = argc > 3 ? std::stoi(argv[3]) : 1000;
  std::unique_ptr<vesk::VideoServer> ours;
  std::string url = argc > 2 ? argv[2] : "";
  if (url.empty() || url == "-") {  // ours, in this process
    ours = std::make_unique<vesk::VideoServer>("");
    ours->set_file(file);
    url = ours->url();
  }
  // One libcurl handle: its connection is kept alive between requests.
  CURL* curl = curl_easy_init();
  if (!curl) return 1;
  std::uint64_t got = 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void* sink) {
        *static_cast<std::uint64_t*>(sink) += size * n;  // counted, not kept
        return size * n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
  constexpr std::uint64_t kRange = 1 << 20;
  std::mt19937_64 random(20261218);
  std::uniform_int_distribution<std::uint64_t> start(0, size - kRange);
  std::vector<double> latencies;
  std::uint64_t bytes = 0;
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::uint64_t first = start(random);
    std::string range = std::to_string(first) + "-" + std::to_string(first + kRange - 1);
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    got = 0;
    auto t0 = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(curl);
    auto t1 = std::chrono::steady_clock::now();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 206 || got != kRange) {
      std::fprintf(stderr, "request %d failed: %s, status %ld\n", i, curl_easy_strerror(code), status);
      return 1;
    }
    bytes += got;
    latencies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  curl_easy_cleanup(curl);
  std::printf("%d ranges of 1 MiB: %.0f MiB/s, p50 %.2f ms, p99 %.2f ms\n", count,
              static_cast<double>(bytes) / (1 << 20) / seconds, at(0.5), at(0.99));
  return 0;
}

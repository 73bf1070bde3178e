// Telemetry on the page's command path: a usage count (in memory, the marker
// save at most once per 30 s), queueing one report, and the diagnostic zip
// of a data folder with a 5 MB log (VESK_BENCH_DIAG_DIR: a data folder made
// by bench/diagnostic_zip.sh; a generated one otherwise).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "app/core/folders.h"
#include "app/telemetry/diagnostic_archive.h"
#include "app/telemetry/telemetry_packets.h"
#include "app/telemetry/telemetry_session.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("vesk-telemetry-bench-") + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A log of realistic lines: paths, links and command lines to clean.
void write_log(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file);
  std::mt19937 rng(7);
  std::size_t written = 0;
  for (long i = 0; written < bytes; ++i) {
    std::string line = "2026-05-01 14:03:22 [INFO] Running: yt-dlp --password p" + std::to_string(rng()) +
                       " -o /home/bench/Videos/clip" + std::to_string(i) +
                       ".mp4 https://www.instagram.com/p/x/?igsh=t" + std::to_string(rng()) + "\n";
    out << line;
    written += line.size();
  }
}

void BM_TelemetryCount(benchmark::State& state) {
  fs::path dir = scratch("count");
  vesk::telemetry_reset_for_tests();
  vesk::telemetry_start(dir, "/home/bench");
  const char* keys[] = {"download.video", "tab.gif", "convert.image", "player.open"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vesk::telemetry_count(dir, keys[i++ & 3]));
  vesk::telemetry_end(dir, false);
  vesk::telemetry_reset_for_tests();
  fs::remove_all(dir);
}
BENCHMARK(BM_TelemetryCount);

void BM_QueueReport(benchmark::State& state) {
  fs::path dir = scratch("queue");
  vesk::Json body = {
      {"source", "user"}, {"kind", "general"}, {"message", "It stopped"}, {"log", std::string(8000, 'x')}};
  for (auto _ : state) vesk::telemetry_queue(dir, "report", body);
  fs::remove_all(dir);
}
BENCHMARK(BM_QueueReport)->Unit(benchmark::kMicrosecond);

void BM_DiagnosticZip(benchmark::State& state) {
  const char* given = std::getenv("VESK_BENCH_DIAG_DIR");
  fs::path data = given && *given ? fs::path(given) : scratch("zipdata");
  if (!given || !*given) write_log(data / "app.log", 5 * 1024 * 1024);
  fs::path out = scratch("zipout");
  for (auto _ : state) {
    fs::path zip = vesk::build_diagnostic_report(out, data, "/home/bench", vesk::Json::object());
    state.PauseTiming();
    fs::remove(zip);
    state.ResumeTiming();
  }
  fs::remove_all(out);
  if (!given || !*given) fs::remove_all(data);
}
BENCHMARK(BM_DiagnosticZip)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

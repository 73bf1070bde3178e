// The page contract under load, in a real Qt WebEngine window on the
// stand-in page:
//   BridgeRoundTrip/<call>: page -> backend -> page latency of one command
//     (a new thread per call included), p50 and p99 over sequential calls;
//     compared with a fetch() of a page file from the loopback server.
//   EventPush: an event pushed from one worker thread in a loop; each push
//     waits until the page ran it, so this bounds how fast a job's progress
//     reaches the page. A push that changes what the page shows waits for the
//     page's next frame (software rendering under Xvfb makes frames slow);
//     one the page only records shows the channel's own cost.
// Runs on the offscreen platform when there is no display (bench/page_window_app.h).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/page_wait.h"
#include "bench/page_window_app.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

bench::PageWindow* g_fixture = nullptr;

// Runs `calls` sequential awaits of `call` in the page; returns the page's
// timings in milliseconds.
Json measure_in_page(webview::WebWindow& w, const std::string& call, int calls) {
  w.evaluate_js(R"(
    window.__bench = null;
    (async function () {
      const times = [];
      for (let i = 0; i < )" +
                std::to_string(calls) + R"(; i++) {
        const start = performance.now();
        await )" +
                call + R"(;
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      window.__bench = {
        total: times.reduce((a, b) => a + b, 0),
        p50: times[Math.floor(times.length * 0.5)],
        p99: times[Math.floor(times.length * 0.99)]
      };
    })();)");
  return bench::wait_for(w, "window.__bench", 10);
}

void BridgeRoundTrip(benchmark::State& state, const std::string& call) {
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    Json timings = measure_in_page(*g_fixture->window, call, kCalls);
    state.SetIterationTime(timings["total"].get<double>() / 1000.0);
    state.counters["p50_ms"] = timings["p50"].get<double>();
    state.counters["p99_ms"] = timings["p99"].get<double>();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void EventPush(benchmark::State& state, const std::string& event) {
  PageEvents& page = g_fixture->backend.page;
  double percent = 0;
  for (auto _ : state) {
    page.call_react_callback(event, {percent, "2.00MiB/s", "00:05"});
    percent = percent >= 100 ? 0 : percent + 0.1;
  }
  state.SetItemsProcessed(state.iterations());
}

void register_benchmarks() {
  benchmark::RegisterBenchmark("BridgeRoundTrip/get_settings", BridgeRoundTrip, "veskApi.get_settings()")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BridgeRoundTrip/log_frontend", BridgeRoundTrip, "veskApi.log_frontend('info', 'x')")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BridgeRoundTrip/fetch_page_file", BridgeRoundTrip,
                               "fetch('app.css').then(r => r.text())")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  // onProgress moves the page's progress bar; onAppUpdateOpen is only recorded.
  benchmark::RegisterBenchmark("EventPush/onProgress", EventPush, "onProgress")
      ->MinTime(2.0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EventPush/recorded_only", EventPush, "onAppUpdateOpen")
      ->MinTime(2.0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int status = bench::run_page_window_bench<bench::PageWindow>(
      argc, argv, "page_bridge_bench", [](bench::PageWindow& fixture, const fs::path&) { g_fixture = &fixture; },
      [](bench::PageWindow&) {
        register_benchmarks();
        benchmark::RunSpecifiedBenchmarks();
      });
  benchmark::Shutdown();
  return status;
}

// Child starts through the process layer: one /bin/true started and reaped,
// and 16 started at once from 16 threads (as the image conversion starts its
// probes and encoders side by side), the wall time until every one of them
// has been started (its exec done).
// Counter of the second: per_start_ms, that wall time divided by the starts
// (against BM_StartOne: how far the starts overlap).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

using vesk::process::ChildProcess;
using vesk::process::Output;
using vesk::process::SpawnOptions;

std::unique_ptr<ChildProcess> start_true() {
  SpawnOptions o;
  o.argv = {"/bin/true"};
  o.stdout_mode = Output::Null;
  o.stderr_mode = Output::Null;
  return ChildProcess::spawn(o);
}

void BM_StartOne(benchmark::State& state) {
  for (auto _ : state) start_true()->wait();
}
BENCHMARK(BM_StartOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartSixteenAtOnce(benchmark::State& state) {
  constexpr int kAtOnce = 16;
  double started_ms = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ChildProcess>> children(kAtOnce);
    std::vector<std::thread> threads;
    threads.reserve(kAtOnce);
    for (int i = 0; i < kAtOnce; ++i) threads.emplace_back([&children, i] { children[i] = start_true(); });
    for (std::thread& t : threads) t.join();
    started_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    for (auto& child : children) child->wait();
    state.ResumeTiming();
  }
  if (state.iterations() > 0)
    state.counters["per_start_ms"] = started_ms / static_cast<double>(state.iterations() * kAtOnce);
}
BENCHMARK(BM_StartSixteenAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Cost of the page form on a typical progress event and a video-info record.
#include <benchmark/benchmark.h>

#include "app/core/json_forms.h"

namespace {

vesk::Json sample_record() {
  vesk::Json formats = vesk::Json::array();
  // Heights cycle through eight values, 144 to 1152, so i = 7 gives 1152 and i = 8 starts again at
  // 144.
  for (int i = 0; i < 40; ++i)
    formats.push_back({{"format_id", std::to_string(i)}, {"height", 144 * (i % 8 + 1)}, {"tbr", 1234.5 + i}});
  return {{"ok", true}, {"title", "Démo — ünïcode title 🎬"}, {"duration", 212.4}, {"formats", formats}};
}

void BM_PageFormProgress(benchmark::State& state) {
  vesk::Json args = vesk::Json::array({9.0, "2.00MiB/s", "00:05"});
  // DoNotOptimize keeps the compiler from dropping the unused result.
  for (auto _ : state) benchmark::DoNotOptimize(vesk::to_page_json(args));
}
BENCHMARK(BM_PageFormProgress);

void BM_PageFormRecord(benchmark::State& state) {
  // Built before the loop, so its cost stays out of the timing.
  vesk::Json record = sample_record();
  for (auto _ : state) benchmark::DoNotOptimize(vesk::to_page_json(record));
}
BENCHMARK(BM_PageFormRecord);

void BM_NlohmannDumpRecord(benchmark::State& state) {
  vesk::Json record = sample_record();
  for (auto _ : state) benchmark::DoNotOptimize(record.dump(-1, ' ', true));
}
BENCHMARK(BM_NlohmannDumpRecord);

}  // namespace

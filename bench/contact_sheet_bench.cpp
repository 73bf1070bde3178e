// The contact sheet's preview data of one clip (VESK_BENCH_CLIP), in a grid
// of VESK_BENCH_COLS x VESK_BENCH_ROWS (default 4 x 5): what the page waits
// for before it draws the sheet. bench/contact_sheet.sh sets it beside the
// usual ffmpeg ways of making the same grid.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/previews/contact_sheet_frames.h"

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

void BM_ContactSheetFrames(benchmark::State& state) {
  const char* clip = std::getenv("VESK_BENCH_CLIP");
  if (!clip) {
    state.SkipWithError("set VESK_BENCH_CLIP to a video file");
    return;
  }
  vesk::ContactSheetRuns runs;
  vesk::Json params{
      {"filePath", clip}, {"cols", env_int("VESK_BENCH_COLS", 4)}, {"rows", env_int("VESK_BENCH_ROWS", 5)}};
  for (auto _ : state) {
    vesk::Json r = vesk::contact_sheet_frames(params, runs);
    if (r["ok"] != true) {
      state.SkipWithError(r.dump().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ContactSheetFrames)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

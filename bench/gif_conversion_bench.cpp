// Wall time of one plain GIF conversion (no size limit) of the clip named by
// VESK_BENCH_GIF_CLIP at 480 px and 15 fps into VESK_BENCH_GIF_OUT, as a job
// without a window; VESK_BENCH_GIF_OPTIMIZE names gifsicle's level (the
// conversion's default when unset). bench/gif_conversion.sh makes the clip and compares the
// result with the same steps run by hand.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "app/core/page_channel.h"
#include "app/gif/gif_conversion.h"

namespace {

void BM_PlainGifConversion(benchmark::State& state) {
  const char* clip = std::getenv("VESK_BENCH_GIF_CLIP");
  const char* out = std::getenv("VESK_BENCH_GIF_OUT");
  if (!clip || !out) {
    state.SkipWithError("set VESK_BENCH_GIF_CLIP and VESK_BENCH_GIF_OUT (bench/gif_conversion.sh does)");
    return;
  }
  vesk::PageEvents page;
  vesk::jobs::JobEngine jobs(page);
  vesk::Json params{{"input_path", clip}, {"output_path", out}, {"fps", 15}, {"height", 480}};
  if (const char* level = std::getenv("VESK_BENCH_GIF_OPTIMIZE")) params["optimize"] = level;
  for (auto _ : state) {
    vesk::Json r = vesk::gif::run_gif_conversion(jobs, params);
    if (r.value("ok", false) != true) state.SkipWithError(r.dump().c_str());
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}
BENCHMARK(BM_PlainGifConversion)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

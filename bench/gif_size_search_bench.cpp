// One GIF conversion with a size limit (the size-target search) of the clip
// named by VESK_BENCH_GIF_CLIP into VESK_BENCH_GIF_OUT, at the height and
// frame rate of VESK_BENCH_GIF_HEIGHT and VESK_BENCH_GIF_FPS (480 and 15 by
// default) and the limit VESK_BENCH_GIF_LIMIT_MB (1 by default), as a job
// without a window. Counters: the file's bytes, whether the limit was met,
// the gifsicle trials and the ffmpeg renders run. bench/gif_size_search.sh
// sets it beside a bisection of gifsicle's lossy level and a naive ladder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/core/page_channel.h"
#include "app/gif/gif_conversion.h"
#include "app/gif/gif_size_search.h"

namespace {

double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

void BM_GifSizeSearch(benchmark::State& state) {
  const char* clip = std::getenv("VESK_BENCH_GIF_CLIP");
  const char* out = std::getenv("VESK_BENCH_GIF_OUT");
  if (!clip || !out) {
    state.SkipWithError("set VESK_BENCH_GIF_CLIP and VESK_BENCH_GIF_OUT (bench/gif_size_search.sh does)");
    return;
  }
  std::mutex mutex;
  int trials = 0;
  int renders = 0;
  vesk::PageEvents page;
  vesk::jobs::JobEngine jobs(page, [&](const std::vector<std::string>& argv) {
    std::lock_guard lock(mutex);
    std::string program = std::filesystem::path(argv[0]).filename().string();
    if (program == "gifsicle") ++trials;
    // Two ffmpeg steps (palette, mapping) make one render.
    if (program == "ffmpeg") ++renders;
  });
  vesk::Json params{{"input_path", clip},
                    {"output_path", out},
                    {"height", static_cast<int>(env_number("VESK_BENCH_GIF_HEIGHT", 480))},
                    {"fps", static_cast<int>(env_number("VESK_BENCH_GIF_FPS", 15))},
                    {"size_limit_mb", env_number("VESK_BENCH_GIF_LIMIT_MB", 1)}};
  vesk::gif::GifServices services;
  services.size_search = [](vesk::gif::GifSizeSearchContext& c) { return vesk::gif::run_size_search(c); };
  bool met = false;
  for (auto _ : state) {
    vesk::Json r = vesk::gif::run_gif_conversion(jobs, params, {}, services);
    met = r.value("ok", false);
  }
  std::error_code ec;
  auto bytes = std::filesystem::file_size(out, ec);
  state.counters["bytes"] = ec ? 0.0 : static_cast<double>(bytes);
  state.counters["met"] = met ? 1 : 0;
  state.counters["trials"] = trials;
  state.counters["renders"] = renders / 2.0;
}
BENCHMARK(BM_GifSizeSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// The image conversion of a folder of JPEG photos to WebP through
// run_image_conversion (its parallel ffmpeg runs, the probes, the staging and
// placement of each output), timed on the wall clock. The photos come from
// VESK_BENCH_IMAGE_DIR (bench/image_conversion.sh fills it and times ffmpeg
// and ImageMagick by hand on the same files, at the same quality), or are
// made here when it is unset.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/page_channel.h"
#include "app/image/image_conversion.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

fs::path photos() {
  if (const char* given = std::getenv("VESK_BENCH_IMAGE_DIR")) return given;
  fs::path dir = fs::temp_directory_path() / ("vesk-bench-webp-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 8; ++i) {
    auto r = vesk::process::run_capture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=s=1600x1200:d=1,noise=alls=" + std::to_string(5 * i), "-frames:v",
                                         "1", "-q:v", "3", (dir / ("p" + std::to_string(i) + ".jpg")).string()},
                                        std::chrono::seconds(120));
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  }
  return dir;
}

void BM_JpegsToWebp(benchmark::State& state) {
  static const fs::path dir = photos();
  std::vector<std::string> inputs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") inputs.push_back(e.path().string());
  const char* quality = std::getenv("VESK_BENCH_IMAGE_QUALITY");
  vesk::PageEvents page;  // no window: events are dropped
  vesk::jobs::JobEngine jobs(page);
  int round = 0;
  for (auto _ : state) {
    fs::path out = fs::temp_directory_path() /
                   ("vesk-bench-webp-out-" + std::to_string(::getpid()) + "-" + std::to_string(round++));
    vesk::ImageConversionRequest request;
    request.params = {{"input_paths", inputs},
                      {"output_dir", out.string()},
                      {"container", "webp"},
                      {"quality", quality ? quality : "80"}};
    vesk::Json result = vesk::run_image_conversion(jobs, request);
    state.PauseTiming();
    if (result != vesk::Json{{"ok", true}}) state.SkipWithError(result.dump().c_str());
    fs::remove_all(out);
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(inputs.size());
}
BENCHMARK(BM_JpegsToWebp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

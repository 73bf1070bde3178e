// One GIF conversion with a size limit (the size-target search) of the clip
// named by VESK_BENCH_GIF_CLIP into VESK_BENCH_GIF_OUT, at the height and
// frame rate of VESK_BENCH_GIF_HEIGHT and VESK_BENCH_GIF_FPS (480 and 15 by
// default) and the limit VESK_BENCH_GIF_LIMIT_MB (1 by default), as a job
// without a window. bench/gif_size_search.sh sets it beside a bisection of
// gifsicle's lossy level and a naive ladder.
//
// Counters, read from the commands started and the job log:
//   bytes, met      the delivered file and whether the limit was met;
//   trials          gifsicle processes started (stopped ones included);
//   trials_stopped  of those, the ones killed as useless while running;
//   renders         base renders that ran to their end;
//   renders_cut     base renders stopped early as out of reach;
//   waits           steps run one after another: each render, each lone
//                   gifsicle run and each batch of side-by-side runs;
//   render_s        seconds spent in renders (palette and GIF steps);
//   trial_s         the rest of the wall time: gifsicle runs and the motion
//                   measurement.
// With VESK_BENCH_GIF_LOG=1 the job log and the commands started also go to
// standard error, each log line stamped with the seconds since the
// conversion began.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>

#include "app/core/page_channel.h"
#include "app/gif/gif_conversion.h"
#include "app/gif/gif_size_search.h"

namespace {

using Clock = std::chrono::steady_clock;

double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

// Tallies the job log's render and trial lines; every other page call is
// dropped.
class JobLogTally : public vesk::PageChannel {
 public:
  explicit JobLogTally(bool print) : print_(print) {}

  vesk::Json evaluate_js(const std::string& script) override {
    constexpr std::string_view kLog = "window.reactCallbacks?.onLog(";
    if (script.rfind(kLog, 0) != 0) return nullptr;
    std::string line = vesk::Json::parse("[" + script.substr(kLog.size(), script.size() - kLog.size() - 1) + "]")[0]
                           .get<std::string>();
    static const std::regex full(R"(Rendu structurel .*: palette ([0-9.]+)s \+ GIF ([0-9.]+)s)");
    static const std::regex cut(R"(rendu arrêté après ([0-9.]+)s)");
    std::smatch m;
    std::lock_guard lock(mutex_);
    if (std::regex_search(line, m, full)) {
      ++renders;
      render_s += std::stod(m[1]) + std::stod(m[2]);
    } else if (std::regex_search(line, m, cut)) {
      ++renders_cut;
      render_s += std::stod(m[1]);
    } else if (line.rfind("[GIF]   Arrêt lossy=", 0) == 0) {
      ++trials_stopped;
    }
    if (print_)
      std::fprintf(stderr, "%7.2f %s\n", std::chrono::duration<double>(Clock::now() - start_).count(), line.c_str());
    return nullptr;
  }

  bool printing() const { return print_; }

  std::mutex mutex_;
  int renders = 0;
  int renders_cut = 0;
  int trials_stopped = 0;
  double render_s = 0;

 private:
  bool print_;
  Clock::time_point start_ = Clock::now();
};

void BM_GifSizeSearch(benchmark::State& state) {
  const char* clip = std::getenv("VESK_BENCH_GIF_CLIP");
  const char* out = std::getenv("VESK_BENCH_GIF_OUT");
  if (!clip || !out) {
    state.SkipWithError("set VESK_BENCH_GIF_CLIP and VESK_BENCH_GIF_OUT (bench/gif_size_search.sh does)");
    return;
  }
  std::mutex mutex;
  int trials = 0;
  int waits = 0;
  std::string last_program;
  Clock::time_point last_start;
  vesk::PageEvents page;
  JobLogTally tally(env_number("VESK_BENCH_GIF_LOG", 0) != 0);
  page.attach(&tally);
  vesk::jobs::JobEngine jobs(page, [&](const std::vector<std::string>& argv) {
    std::lock_guard lock(mutex);
    std::string program = std::filesystem::path(argv[0]).filename().string();
    auto now = Clock::now();
    if (program == "gifsicle") {
      ++trials;
      // The trials of one batch start a few milliseconds apart; a lone run
      // starts only after the one before it has ended.
      if (last_program != "gifsicle" || now - last_start > std::chrono::milliseconds(15)) ++waits;
    } else if (program == "ffmpeg" && std::find(argv.begin(), argv.end(), "-update") != argv.end()) {
      ++waits;  // a render begins with its palette step
    }
    last_program = program;
    last_start = now;
    if (tally.printing()) {
      std::string line = "$";
      for (const std::string& a : argv) line += " " + a;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  });
  vesk::Json params{{"input_path", clip},
                    {"output_path", out},
                    {"height", static_cast<int>(env_number("VESK_BENCH_GIF_HEIGHT", 480))},
                    {"fps", static_cast<int>(env_number("VESK_BENCH_GIF_FPS", 15))},
                    {"size_limit_mb", env_number("VESK_BENCH_GIF_LIMIT_MB", 1)}};
  vesk::gif::GifServices services;
  services.size_search = [](vesk::gif::GifSizeSearchContext& c) { return vesk::gif::run_size_search(c); };
  bool met = false;
  double wall_s = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    vesk::Json r = vesk::gif::run_gif_conversion(jobs, params, {}, services);
    wall_s = std::chrono::duration<double>(Clock::now() - started).count();
    met = r.value("ok", false);
  }
  std::error_code ec;
  auto bytes = std::filesystem::file_size(out, ec);
  std::lock_guard lock(tally.mutex_);
  state.counters["bytes"] = ec ? 0.0 : static_cast<double>(bytes);
  state.counters["met"] = met ? 1 : 0;
  state.counters["trials"] = trials;
  state.counters["trials_stopped"] = tally.trials_stopped;
  state.counters["renders"] = tally.renders;
  state.counters["renders_cut"] = tally.renders_cut;
  state.counters["waits"] = waits;
  state.counters["render_s"] = tally.render_s;
  state.counters["trial_s"] = wall_s - tally.render_s;
}
BENCHMARK(BM_GifSizeSearch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

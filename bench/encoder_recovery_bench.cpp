// What the recovery of a refused stream copy costs: a job "ffmpeg -i in.mp4
// -c copy out.webm" that the real ffmpeg refuses, rebuilt by the job engine
// and run again, against running the refused command and then the corrected
// one by hand (back to back, with no human delay: the floor a user could reach).
//
// Counters of BM_RecoveredJob: gap_ms, the time from the refused try's end
// (its ffmpeg exits) to the rebuilt run's start (its ffmpeg spawned), which is
// the recovery's own overhead (line checks, the rules, the log line, the
// clean-up of the failed try's output); job_ms, the whole job. BM_ByHand's
// by_hand_ms is the two runs alone. BM_StreamCopyRule is the rule by itself on
// the refused run's real output lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/text.h"
#include "app/jobs/engine/job_engine.h"
#include "app/jobs/recovery/encoder_recovery.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
namespace pp = vesk::process;
using Clock = std::chrono::system_clock;

class QuietPage : public vesk::PageChannel {
 public:
  vesk::Json evaluate_js(const std::string&) override { return nullptr; }
};

// A folder with a generated source and an ffmpeg that notes when it exits.
struct Setup {
  Setup() {
    char tmpl[] = "/tmp/vesk-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    pp::run_capture({"/usr/bin/ffmpeg",
                     "-v",
                     "error",
                     "-y",
                     "-f",
                     "lavfi",
                     "-i",
                     "testsrc2=s=640x360:r=25:d=2",
                     "-f",
                     "lavfi",
                     "-i",
                     "sine=d=2",
                     "-c:v",
                     "libx264",
                     "-preset",
                     "ultrafast",
                     "-c:a",
                     "aac",
                     "-shortest",
                     (dir / "in.mp4").string()});
    std::ofstream(dir / "ffmpeg") << "#!/bin/sh\n/usr/bin/ffmpeg \"$@\"\nrc=$?\ndate +%s%N >> '"
                                  << (dir / "ends").string() << "'\nexit $rc\n";
    fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  }
  ~Setup() { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // The exit times the wrapper noted, in nanoseconds since the epoch.
  std::vector<long long> ends() const {
    std::vector<long long> out;
    std::ifstream in(dir / "ends");
    for (long long t; in >> t;) out.push_back(t);
    return out;
  }
  fs::path dir;
};

const Setup& setup() {
  static Setup s;
  return s;
}

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void BM_RecoveredJob(benchmark::State& state) {
  QuietPage page;
  vesk::PageEvents events;
  events.attach(&page);
  vesk::jobs::JobEngine engine(events);
  std::mutex mutex;
  std::vector<long long> starts;
  engine.neighbours.record_run_command = [&](const std::vector<std::string>&) {
    std::lock_guard lock(mutex);
    starts.push_back(now_ns());
  };
  double gap_ms = 0;
  double job_ms = 0;
  const std::string args = "-y -i \"" + setup().path("in.mp4") + "\" -c copy \"" + setup().path("out.webm") + "\"";
  for (auto _ : state) {
    fs::remove(setup().dir / "ends");
    starts.clear();
    long long t0 = now_ns();
    engine.run_command(setup().path("ffmpeg"), args, {});
    engine.wait_worker_done();
    job_ms += static_cast<double>(now_ns() - t0) / 1e6;
    std::vector<long long> ends = setup().ends();
    if (starts.size() != 2 || ends.size() != 2 || engine.state().last_run.code != 0) {
      state.SkipWithError("the job did not fail once and then succeed");
      return;
    }
    gap_ms += static_cast<double>(starts[1] - ends[0]) / 1e6;
  }
  state.counters["gap_ms"] = benchmark::Counter(gap_ms, benchmark::Counter::kAvgIterations);
  state.counters["job_ms"] = benchmark::Counter(job_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecoveredJob)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_ByHand(benchmark::State& state) {
  double by_hand_ms = 0;
  for (auto _ : state) {
    long long t0 = now_ns();
    pp::RunResult refused = pp::run_capture(
        {"/usr/bin/ffmpeg", "-y", "-i", setup().path("in.mp4"), "-c", "copy", setup().path("out.webm")});
    pp::RunResult fixed =
        pp::run_capture({"/usr/bin/ffmpeg", "-y", "-i", setup().path("in.mp4"), "-c", "copy", "-c:v", "libvpx-vp9",
                         "-pix_fmt", "yuv420p", "-c:a", "libopus", setup().path("out.webm")});
    by_hand_ms += static_cast<double>(now_ns() - t0) / 1e6;
    if (refused.exit_code == 0 || fixed.exit_code != 0) {
      state.SkipWithError("ffmpeg did not refuse, then accept");
      return;
    }
  }
  state.counters["by_hand_ms"] = benchmark::Counter(by_hand_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ByHand)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_StreamCopyRule(benchmark::State& state) {
  pp::RunResult refused =
      pp::run_capture({"/usr/bin/ffmpeg", "-y", "-i", setup().path("in.mp4"), "-c", "copy", setup().path("out.webm")});
  std::vector<std::string> lines;
  std::istringstream in(refused.err);
  for (std::string line; std::getline(in, line);)
    if (!vesk::trim(line).empty()) lines.push_back(vesk::to_lower_ascii(line));
  const vesk::jobs::ArgList cmd = {"ffmpeg", "-y", "-i", "in.mp4", "-c", "copy", "out.webm"};
  for (auto _ : state) benchmark::DoNotOptimize(vesk::jobs::stream_copy_reencode_args(cmd, lines));
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_StreamCopyRule)->Unit(benchmark::kMicrosecond);

}  // namespace

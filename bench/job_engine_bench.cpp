// The job engine's cost per output line, against reading the same output
// with a plain pipe loop; and how long a cancel takes to leave no process of
// the job behind.
//
// The tool prints 100,000 yt-dlp progress lines (CR-terminated) as fast as it
// can; the engine turns each into a log event and a progress event on a page
// that takes them at once. Counters: lines and events per second of wall
// time, and the CPU seconds of this process (the reader) per run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/jobs/engine/job_engine.h"
#include "app/tools/output_decoding.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
namespace pp = vesk::process;
using namespace std::chrono_literals;

constexpr int kLines = 100000;

class CountingPage : public vesk::PageChannel {
 public:
  vesk::Json evaluate_js(const std::string& script) override {
    bytes += script.size();
    ++scripts;
    return nullptr;
  }
  std::atomic<long> scripts{0};
  std::atomic<long> bytes{0};
};

// A folder with the stand-in tools; removed at exit.
struct Tools {
  Tools() {
    char tmpl[] = "/tmp/vesk-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    write("yt-dlp-progress",
          "exec awk 'BEGIN { for (i = 0; i < " + std::to_string(kLines) +
              "; i++) printf \"[download] %5.1f%% of 10.00MiB at  1.00MiB/s ETA 00:10\\r\", i * 100 / " +
              std::to_string(kLines) + " }'");
    write("ffmpeg", "/usr/bin/ffmpeg \"$@\"");
    write("ffmpeg-stubborn", "trap '' TERM; /usr/bin/ffmpeg \"$@\"");
  }
  ~Tools() { fs::remove_all(dir); }
  void write(const std::string& name, const std::string& body) {
    std::ofstream(dir / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

const Tools& tools() {
  static Tools t;
  return t;
}

double self_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The baseline: the same tool read with a plain loop that only counts lines.
void BM_PlainPipeLoop(benchmark::State& state) {
  double cpu = 0;
  long lines = 0;
  for (auto _ : state) {
    double cpu0 = self_cpu_seconds();
    pp::SpawnOptions o;
    o.argv = {tools().path("yt-dlp-progress")};
    o.stderr_mode = pp::Output::ToStdout;
    auto child = pp::ChildProcess::spawn(o);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0)
      for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\r' || buf[i] == '\n';
    child->wait();
    cpu += self_cpu_seconds() - cpu0;
  }
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["reader_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainPipeLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The decoder alone: the line splitting and decoding of the engine.
void BM_SubprocessLines(benchmark::State& state) {
  long lines = 0;
  for (auto _ : state) {
    pp::SpawnOptions o;
    o.argv = {tools().path("yt-dlp-progress")};
    o.stderr_mode = pp::Output::ToStdout;
    auto child = pp::ChildProcess::spawn(o);
    vesk::SubprocessLines reader(child->stdout_fd());
    while (auto line = reader.next()) ++lines;
    child->wait();
  }
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SubprocessLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The whole engine: classification, job log, progress parsing and events.
void BM_EngineJob(benchmark::State& state) {
  CountingPage page;
  vesk::PageEvents events;
  events.attach(&page);
  vesk::jobs::JobEngine engine(events);
  double cpu = 0;
  for (auto _ : state) {
    double cpu0 = self_cpu_seconds();
    engine.run_command(tools().path("yt-dlp-progress"), "");
    engine.wait_worker_done();
    cpu += self_cpu_seconds() - cpu0;
  }
  double lines = static_cast<double>(state.iterations()) * kLines;
  state.counters["lines_per_s"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(page.scripts), benchmark::Counter::kIsRate);
  state.counters["reader_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EngineJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

bool any_alive(const std::vector<pp::ProcessId>& tree) {
  for (const auto& p : tree)
    if (pp::process_alive(p)) return true;
  return false;
}

// From cancel_download to no process of the job left: a real encode under a
// shell (a tree of two), and the same tree ignoring SIGTERM.
void cancel_latency(benchmark::State& state, const std::string& tool) {
  CountingPage page;
  vesk::PageEvents events;
  events.attach(&page);
  vesk::jobs::JobEngine engine(events);
  fs::path out = tools().dir / "cancel.mp4";
  for (auto _ : state) {
    engine.run_command(tool, "-f lavfi -i testsrc2=size=1280x720:rate=30 -t 3600 -c:v libx264 -preset veryslow -y \"" +
                                 out.string() + "\"");
    engine.wait_child_started(std::chrono::hours(1));
    std::this_thread::sleep_for(300ms);
    vesk::jobs::ProcHandle root = engine.record().child();
    std::vector<pp::ProcessId> tree = pp::list_descendants(root->pid());
    tree.push_back({root->pid(), *pp::process_start_time(root->pid())});
    auto t0 = std::chrono::steady_clock::now();
    std::thread cancel([&] { engine.cancel_download(); });
    while (any_alive(tree)) std::this_thread::sleep_for(1ms);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    cancel.join();
    engine.wait_worker_done();
  }
}

void BM_CancelToNoProcessLeft(benchmark::State& state) { cancel_latency(state, tools().path("ffmpeg")); }
BENCHMARK(BM_CancelToNoProcessLeft)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_CancelToNoProcessLeftIgnoringTerm(benchmark::State& state) {
  cancel_latency(state, tools().path("ffmpeg-stubborn"));
}
BENCHMARK(BM_CancelToNoProcessLeftIgnoringTerm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

// The user's data on the paths the page hits: adding to a full history (read,
// prune, fsync'd write), protecting a cookie jar, recording a process start.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/core/history.h"
#include "app/core/logger.h"
#include "app/core/run_commands.h"
#include "platform/identity.h"

namespace {

namespace fs = std::filesystem;

// Gives each benchmark a folder of its own and sends the application log there, so log lines are
// written beside the test data and removed with it.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "vesk_bench_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a mutable buffer.
    path = ::mkdtemp(pattern.data());
    vesk::app_log().reattach(path / "app.log");
  }
  ~ScratchFolder() { fs::remove_all(path); }
  fs::path path;
};

// The number goes into both halves of the id, so entries differ: 7 gives "1714564800007-7".
vesk::Json history_entry(int i) {
  return vesk::Json{{"id", std::to_string(1714564800000LL + i) + "-" + std::to_string(i)},
                    {"date", "2099-01-01T00:00:00.000Z"},
                    {"type", "video"},
                    {"input", "https://example.test/watch?v=" + std::to_string(i)},
                    {"success", true},
                    {"command", {"yt-dlp -f best https://example.test/watch", "ffmpeg -i in.mp4 out.mp4"}},
                    {"detail", {{"width", 1920}, {"height", 1080}, {"codec", "h264"}, {"size", 123456789}}}};
}

void BM_AddToFullHistory(benchmark::State& state) {
  ScratchFolder dir;
  fs::path file = dir.path / "history.json";
  // Entries 0 to 99 are added before timing starts. The timed loop goes on from 100, so no id is
  // repeated.
  for (int i = 0; i < 100; ++i) vesk::add_to_history(file, history_entry(i));
  int i = 100;
  for (auto _ : state) benchmark::DoNotOptimize(vesk::add_to_history(file, history_entry(i++)));
}
BENCHMARK(BM_AddToFullHistory)->Unit(benchmark::kMillisecond);

void BM_ProtectAndUnprotect(benchmark::State& state) {
  ScratchFolder dir;
  setenv("XDG_DATA_HOME", (dir.path / "share").c_str(), 1);
  // The second value names a program that does not exist, so the measurement does not depend on a
  // desktop keyring reached through it.
  vesk::identity::SecretProtector protector({dir.path, "/nonexistent/secret-tool"});
  std::string secret(static_cast<std::size_t>(state.range(0)), 'c');
  for (auto _ : state) {
    auto blob = protector.protect_secret(secret, true);
    // The flag picks the direction: true makes the blob, false turns it back, so one iteration is
    // a full round trip.
    benchmark::DoNotOptimize(protector.protect_secret(*blob, false));
  }
  // Counts the secret once per round trip, although it passes through the protector twice.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProtectAndUnprotect)->Arg(4096)->Arg(1 << 20);

// The argument list is built before the loop and one RunCommands serves every iteration, so only
// record() is timed.
void BM_RecordRunCommand(benchmark::State& state) {
  vesk::RunCommands runs;
  // clang-format off
  std::vector<std::string> argv = {"/usr/bin/yt-dlp", "--cookies", "/tmp/c.txt", "-f", "bv*+ba/b",
                                   "--add-header", "Cookie: a=b; c=d", "-o", "/home/u/Videos/%(title)s.%(ext)s",
                                   "--", "https://example.test/watch?v=abc"};
  // clang-format on
  for (auto _ : state) runs.record(argv);
}
BENCHMARK(BM_RecordRunCommand);

}  // namespace

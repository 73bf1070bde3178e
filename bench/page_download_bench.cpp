// A large loopback download through the page against the same yt-dlp
// command run alone, in a real Qt WebEngine window on the stand-in page:
//   Download/ytdlp_alone: yt-dlp fetching the file, nothing else.
//   Download/through_page: the page's Download button to the queue item's
//     end (the job's log lines and progress drawn by the page as they come).
//   Session/through_page: BENCH_SESSION_DOWNLOADS (default 50) downloads in
//     one page session; the counters compare the first five with the last
//     five (a page that slows down with its history shows last/first > 1).
// The file is BENCH_DOWNLOAD_MB megabytes (default 294) of random bytes
// served as video/mp4 from a loopback server; outputs are removed after
// each run. BENCH_PAGE_DIR serves another page folder instead of the
// build's (an older page, to compare). Runs on the offscreen platform when
// there is no display.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "platform/process.h"
#include "platform/webview/webview_app.h"
#include "tests/support/loopback_server.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using Clock = std::chrono::steady_clock;

struct Fixture {
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  std::unique_ptr<test::LoopbackServer> media;
  webview::WebWindow* window = nullptr;
  fs::path out;
  std::string link;
  int runs = 0;
};
Fixture* g_fixture = nullptr;

Json wait_for(webview::WebWindow& w, const std::string& expression) {
  for (int i = 0; i < 60000; ++i) {
    Json v = w.evaluate_js(expression);
    if (!v.is_null() && v != false) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  throw std::runtime_error("the page did not answer: " + expression);
}

std::vector<std::string> ytdlp_args(const Fixture& f) {
  return {"-f", "b", "-o", (f.out / "%(title)s.%(ext)s").string(), f.link};
}

void clear_outputs(const Fixture& f) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(f.out, ec)) fs::remove(entry.path(), ec);
}

double run_alone(const Fixture& f) {
  std::vector<std::string> argv{"/usr/bin/yt-dlp"};
  for (const std::string& a : ytdlp_args(f)) argv.push_back(a);
  auto start = Clock::now();
  process::RunResult r = process::run_capture(argv, std::chrono::minutes(10));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (r.exit_code != 0) throw std::runtime_error("yt-dlp failed: " + r.err);
  clear_outputs(f);
  return seconds;
}

// The page's own time from the Download button's click to the job's end.
double run_through_page(Fixture& f) {
  webview::WebWindow& w = *f.window;
  std::string command = "yt-dlp";
  for (const std::string& a : ytdlp_args(f)) command += " " + Json(a).dump();
  int n = ++f.runs;
  w.evaluate_js("document.getElementById('command').value = " + Json(command).dump() +
                "; window.__benchStart = performance.now(); "
                "document.getElementById('start').click(); true");
  wait_for(w, "window.__benchDone >= " + std::to_string(n) + " || null");
  double ms = w.evaluate_js("window.__benchEnd").get<double>();
  if (w.evaluate_js("window.__benchOk") != true) throw std::runtime_error("the page's download failed");
  clear_outputs(f);
  return ms / 1000.0;
}

void Download(benchmark::State& state, bool through_page) {
  for (auto _ : state) state.SetIterationTime(through_page ? run_through_page(*g_fixture) : run_alone(*g_fixture));
}

void Session(benchmark::State& state) {
  int count = std::getenv("BENCH_SESSION_DOWNLOADS") ? std::atoi(std::getenv("BENCH_SESSION_DOWNLOADS")) : 50;
  for (auto _ : state) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) times.push_back(run_through_page(*g_fixture));
    double first = 0, last = 0;
    for (int i = 0; i < 5; ++i) first += times[i] / 5, last += times[times.size() - 1 - i] / 5;
    state.SetIterationTime(first + last);
    state.counters["first5_s"] = first;
    state.counters["last5_s"] = last;
    state.counters["last_over_first"] = last / first;
    state.counters["downloads"] = count;
  }
}

void register_benchmarks() {
  benchmark::RegisterBenchmark("Download/ytdlp_alone", Download, false)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Download/through_page", Download, true)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Session/through_page", Session)
      ->UseManualTime()
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

void write_random_file(const fs::path& file, std::size_t megabytes) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(file, std::ios::binary);
  for (std::size_t written = 0; written < megabytes << 20; written += block.size() * 8) {
    for (auto& v : block) v = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  webview::WebViewApp app(argc, argv, {.debug = false, .quit_on_last_window_closed = false});

  fs::path data = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(::getpid()));
  fs::create_directories(data / "www");
  fs::create_directories(data / "out");
  AppFolders folders;
  folders.documents_dir = data;
  folders.user_data_root = data;
  folders.log_file = data / "app.log";
  set_app_folders(folders);
  setup_app_logger(folders.log_file);
  std::size_t megabytes = std::getenv("BENCH_DOWNLOAD_MB") ? std::atoi(std::getenv("BENCH_DOWNLOAD_MB")) : 294;
  write_random_file(data / "www" / "big.mp4", megabytes);
  setenv("VESK_YTDLP_BIN", "/usr/bin/yt-dlp", 1);

  int status = 0;
  std::thread runner([&] {
    try {
      // Never freed: command threads of the page may outlive this scope.
      Fixture& fixture = *new Fixture();
      g_fixture = &fixture;
      fixture.out = data / "out";
      fixture.media = std::make_unique<test::LoopbackServer>();
      fixture.media->serve_folder("/media", data / "www");
      fixture.media->start();
      fixture.link = fixture.media->url("/media/big.mp4");
      // The build folder holds the page; the program sits in its bench/.
      // BENCH_PAGE_DIR: another page to compare (one with the same ids).
      fs::path pages = get_base_dir() / "ui-react" / "dist";
      if (!fs::exists(pages)) pages = get_base_dir().parent_path() / "ui-react" / "dist";
      if (const char* other = std::getenv("BENCH_PAGE_DIR")) pages = other;
      fixture.server = std::make_unique<webview::PageServer>(pages);
      std::string url = fixture.server->url("index.html?v=1&scheme=light");
      fixture.window = &app.create_window(main_window_options(fixture.backend, url, "light"));
      attach_main_window(fixture.backend, *fixture.window);
      wait_for(*fixture.window, "document.getElementById('status').textContent === 'Ready' || null");
      // The end of each item, as the page sees it.
      fixture.window->evaluate_js(
          "{ const o = window.reactCallbacks.onComplete; window.__benchDone = 0; "
          "window.reactCallbacks.onComplete = function (success) { window.__benchEnd = performance.now() - "
          "window.__benchStart; window.__benchOk = success; window.__benchDone++; "
          "return o.apply(this, arguments); }; } true");
      register_benchmarks();
      benchmark::RunSpecifiedBenchmarks();
      fixture.backend.page.attach(nullptr);
      fixture.window->destroy();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "page_download_bench: %s\n", e.what());
      status = 1;
    }
    app.quit();
  });
  app.run();
  runner.join();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(data, ec);
  return status;
}

// The page contract under load, in a real Qt WebEngine window on the
// stand-in page:
//   BridgeRoundTrip/<call>: page -> backend -> page latency of one command
//     (a new thread per call included), p50 and p99 over sequential calls;
//     compared with a fetch() of a page file from the loopback server.
//   EventPush: an event pushed from one worker thread in a loop; each push
//     waits until the page ran it, so this bounds how fast a job's progress
//     reaches the page. A push that changes what the page shows waits for the
//     page's next frame (software rendering under Xvfb makes frames slow);
//     one the page only records shows the channel's own cost.
// Runs on the offscreen platform when there is no display.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "app/shell/backend.h"
#include "app/shell/main_window.h"
#include "platform/webview/webview_app.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

struct Fixture {
  Backend backend;
  std::unique_ptr<webview::PageServer> server;
  webview::WebWindow* window = nullptr;
};
Fixture* g_fixture = nullptr;

Json wait_for(webview::WebWindow& w, const std::string& expression) {
  for (int i = 0; i < 30000; ++i) {
    Json v = w.evaluate_js(expression);
    if (!v.is_null()) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the page did not answer: " + expression);
}

// Runs `calls` sequential awaits of `call` in the page; returns the page's
// timings in milliseconds.
Json measure_in_page(webview::WebWindow& w, const std::string& call, int calls) {
  w.evaluate_js(R"(
    window.__bench = null;
    (async function () {
      const times = [];
      for (let i = 0; i < )" +
                std::to_string(calls) + R"(; i++) {
        const start = performance.now();
        await )" +
                call + R"(;
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      window.__bench = {
        total: times.reduce((a, b) => a + b, 0),
        p50: times[Math.floor(times.length * 0.5)],
        p99: times[Math.floor(times.length * 0.99)]
      };
    })();)");
  return wait_for(w, "window.__bench");
}

void BridgeRoundTrip(benchmark::State& state, const std::string& call) {
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    Json timings = measure_in_page(*g_fixture->window, call, kCalls);
    state.SetIterationTime(timings["total"].get<double>() / 1000.0);
    state.counters["p50_ms"] = timings["p50"].get<double>();
    state.counters["p99_ms"] = timings["p99"].get<double>();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void EventPush(benchmark::State& state, const std::string& event) {
  PageEvents& page = g_fixture->backend.page;
  double percent = 0;
  for (auto _ : state) {
    page.call_react_callback(event, {percent, "2.00MiB/s", "00:05"});
    percent = percent >= 100 ? 0 : percent + 0.1;
  }
  state.SetItemsProcessed(state.iterations());
}

void register_benchmarks() {
  benchmark::RegisterBenchmark("BridgeRoundTrip/get_settings", BridgeRoundTrip, "veskApi.get_settings()")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BridgeRoundTrip/log_frontend", BridgeRoundTrip, "veskApi.log_frontend('info', 'x')")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BridgeRoundTrip/fetch_page_file", BridgeRoundTrip,
                               "fetch('app.css').then(r => r.text())")
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  // onProgress moves the page's progress bar; onAppUpdateOpen is only recorded.
  benchmark::RegisterBenchmark("EventPush/onProgress", EventPush, "onProgress")
      ->MinTime(2.0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EventPush/recorded_only", EventPush, "onAppUpdateOpen")
      ->MinTime(2.0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  webview::WebViewApp app(argc, argv, {.debug = false, .quit_on_last_window_closed = false});

  fs::path data = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(::getpid()));
  fs::create_directories(data);
  AppFolders folders;
  folders.documents_dir = data;
  folders.user_data_root = data;
  folders.log_file = data / "app.log";
  set_app_folders(folders);
  setup_app_logger(folders.log_file);

  int status = 0;
  std::thread runner([&] {
    try {
      // Never freed: command threads of the page may outlive this scope.
      Fixture& fixture = *new Fixture();
      g_fixture = &fixture;
      // The build folder holds the page; the program sits in its bench/.
      fs::path pages = get_base_dir() / "ui-react" / "dist";
      if (!fs::exists(pages)) pages = get_base_dir().parent_path() / "ui-react" / "dist";
      fixture.server = std::make_unique<webview::PageServer>(pages);
      std::string url = fixture.server->url("index.html?v=1&scheme=light");
      fixture.window = &app.create_window(main_window_options(fixture.backend, url, "light"));
      attach_main_window(fixture.backend, *fixture.window);
      wait_for(*fixture.window, "(window.veskApi && veskApi.ready) || null");
      register_benchmarks();
      benchmark::RunSpecifiedBenchmarks();
      fixture.backend.page.attach(nullptr);
      fixture.window->destroy();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "page_bridge_bench: %s\n", e.what());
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

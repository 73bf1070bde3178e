// Round trips of the extension's "ping": straight to the extension socket,
// and through the bridge program as a browser drives it (one long-lived
// host, native framing on its standard input and output), set beside a bare
// Unix-socket echo with the same one-connection-per-message framing and a
// thread per connection.
// The application's side costs what it costs in the running application: the
// shipped extension's build files and the sessions index are in place, and
// the page check of each ping goes to a real web page (Qt WebEngine, on the
// offscreen platform when there is no display). The fair anchor is the echo
// that makes the same page check per message (BM_EchoWithPageCheck); the echo
// that also reads the files each reply must read afresh (the shipped build
// record and manifest, the sessions index, the settings file) shows what is
// left of ours beyond those reads.
// Counters: p50_us and p99_us per round trip; items_per_second.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/core/folders.h"
#include "app/core/json_store.h"
#include "app/extension/bridge_relay.h"
#include "app/extension/build_tracking.h"
#include "app/extension/extension_frame.h"
#include "app/extension/extension_server.h"
#include "app/sessions/sessions_index_reader.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/webview/webview_app.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page the pings ask, made by main before the benchmarks run.
PageChannel* g_page = nullptr;

fs::path scratch() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vesk_bridge_bench_" + std::to_string(::getpid()));
    fs::create_directories(d / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (d / "runtime").c_str(), 1);
    AppFolders folders;
    folders.documents_dir = d;
    folders.user_data_root = d;
    folders.sessions_dir = d / "sessions";
    folders.base_dir = d / "base";
    set_app_folders(folders);
    // What an installed application has beside it and in its data folder.
    fs::create_directories(folders.base_dir / "extension");
    fs::create_directories(folders.sessions_dir);
    write_json_file_safe(folders.base_dir / "extension" / "manifest.json",
                         Json{{"manifest_version", 3}, {"name", "Vesk"}, {"version", "1.4.2"}});
    write_json_file_safe(folders.base_dir / "extension" / "build-id.json",
                         Json{{"id", "0123456789abcdef0123456789abcdef"}, {"builtAt", 1765000000}});
    write_json_file_safe(folders.sessions_dir / "index.json", Json{{"version", 1}, {"sessions", Json::object()}});
    return d;
  }();
  return dir;
}

std::string extension_socket() {
  static std::string path = [] {
    scratch();
    start_extension_job_server(*g_page, ExtensionServices{});
    std::string p = ipc::socket_path(kExtensionPipeName);
    // Ready once the page answers the check too.
    for (;;) {
      auto reply = relay_to_application(p, R"({"type": "ping"})");
      if (reply && reply->find("\"ready\": true") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return p;
  }();
  return path;
}

bool read_exact(int fd, char* out, std::size_t n) {
  for (std::size_t have = 0; have < n;) {
    ssize_t r = ::read(fd, out + have, n - have);
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
  }
  return true;
}

// An echo of one frame per connection on a thread of its own, after `work`.
std::string echo_socket(const std::string& name, const std::function<void()>& work) {
  std::string p = (scratch() / name).string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  ::unlink(p.c_str());
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 64);
  std::thread([listener, work] {
    for (;;) {
      int c = ::accept(listener, nullptr, nullptr);
      if (c < 0) continue;
      std::thread([c, work] {
        char head[4];
        if (read_exact(c, head, 4)) {
          std::string body(frame_length_of(std::string_view(head, 4)), '\0');
          if (read_exact(c, body.data(), body.size())) {
            if (work) work();
            std::string frame = encode_frame(body);
            (void)!::write(c, frame.data(), frame.size());
          }
        }
        ::close(c);
      }).detach();
    }
  }).detach();
  return p;
}

// The page check a ping makes in the application.
void page_check() { g_page->evaluate_js("!!window.veskEnqueue"); }

// The files a ping's reply reads afresh: the build record of the request and
// the two keys every object reply carries.
void fresh_reads() {
  note_extension_build(Json{{"type", "ping"}});
  benchmark::DoNotOptimize(services_needing_session());
  benchmark::DoNotOptimize(read_ext_prefs_at());
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

template <typename RoundTrip>
void measure(benchmark::State& state, RoundTrip round_trip) {
  std::vector<double> us;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!round_trip()) {
      state.SkipWithError("no reply");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  report(state, us);
}

void BM_BareUnixSocketEcho(benchmark::State& state) {
  static const std::string path = echo_socket("echo.sock", nullptr);
  measure(state, [&] { return relay_to_application(path, R"({"type": "ping"})").has_value(); });
}
BENCHMARK(BM_BareUnixSocketEcho)->UseRealTime();

void BM_EchoWithPageCheck(benchmark::State& state) {
  extension_socket();  // the page is ready
  static const std::string path = echo_socket("echo_page.sock", page_check);
  measure(state, [&] { return relay_to_application(path, R"({"type": "ping"})").has_value(); });
}
BENCHMARK(BM_EchoWithPageCheck)->UseRealTime();

void BM_EchoWithPageCheckAndFreshReads(benchmark::State& state) {
  extension_socket();
  static const std::string path = echo_socket("echo_page_reads.sock", [] {
    page_check();
    fresh_reads();
  });
  measure(state, [&] { return relay_to_application(path, R"({"type": "ping"})").has_value(); });
}
BENCHMARK(BM_EchoWithPageCheckAndFreshReads)->UseRealTime();

// The files one ping's reply reads, on their own (no socket, no page).
void BM_FreshReadsOfOnePing(benchmark::State& state) {
  scratch();
  for (auto _ : state) fresh_reads();
}
BENCHMARK(BM_FreshReadsOfOnePing);

void BM_ExtensionSocketPing(benchmark::State& state) {
  std::string path = extension_socket();
  measure(state, [&] { return relay_to_application(path, R"({"type": "ping"})").has_value(); });
}
BENCHMARK(BM_ExtensionSocketPing)->UseRealTime();

// Ours and the fair anchor in turns, one round trip each per iteration (the
// one going first changing every time), so that a load that comes and goes
// falls on both alike: p50 of each and ours_per_anchor, the ratio of the two.
void BM_PingInTurnsWithPageCheckEcho(benchmark::State& state) {
  const std::string ours = extension_socket();
  static const std::string anchor = echo_socket("echo_turns.sock", page_check);
  std::vector<double> ours_us;
  std::vector<double> anchor_us;
  auto timed = [](const std::string& path, std::vector<double>& into) {
    auto start = Clock::now();
    bool replied = relay_to_application(path, R"({"type": "ping"})").has_value();
    into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return replied;
  };
  bool ours_first = true;
  for (auto _ : state) {
    bool replied = ours_first ? timed(ours, ours_us) && timed(anchor, anchor_us)
                              : timed(anchor, anchor_us) && timed(ours, ours_us);
    if (!replied) {
      state.SkipWithError("no reply");
      break;
    }
    ours_first = !ours_first;
  }
  auto p50 = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  double ours_p50 = p50(ours_us);
  double anchor_p50 = p50(anchor_us);
  state.counters["ours_p50_us"] = ours_p50;
  state.counters["anchor_p50_us"] = anchor_p50;
  if (anchor_p50 > 0) state.counters["ours_per_anchor"] = ours_p50 / anchor_p50;
}
BENCHMARK(BM_PingInTurnsWithPageCheckEcho)->UseRealTime();

void BM_BridgeProgramPing(benchmark::State& state) {
  extension_socket();
  fs::path bridge = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bridge" / "vesk_bridge";
  process::SpawnOptions o;
  o.argv = {bridge.string()};
  o.stdin_pipe = true;
  o.stderr_mode = process::Output::Inherit;
  auto host = process::ChildProcess::spawn(o);
  const std::string body = R"({"type": "ping"})";
  std::string frame(4, '\0');
  auto length = static_cast<std::uint32_t>(body.size());
  std::memcpy(frame.data(), &length, 4);
  frame += body;
  measure(state, [&] {
    if (::write(host->stdin_fd(), frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return false;
    char head[4];
    if (!read_exact(host->stdout_fd(), head, 4)) return false;
    std::uint32_t n = 0;
    std::memcpy(&n, head, 4);
    std::string reply(n, '\0');
    return read_exact(host->stdout_fd(), reply.data(), n);
  });
  host->close_stdin();
  host->wait();
}
BENCHMARK(BM_BridgeProgramPing)->UseRealTime();

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  vesk::webview::WebViewApp app(argc, argv, {.debug = false, .quit_on_last_window_closed = false});
  int status = 0;
  std::thread runner([&] {
    try {
      vesk::webview::WindowOptions o;
      o.title = "extension bench";
      o.html = "<!doctype html><script>window.veskEnqueue = function () { return {ok: true}; };</script>";
      o.start_hidden = true;
      vesk::webview::WebWindow& window = app.create_window(o);
      vesk::g_page = &window;
      benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "extension_bridge_bench: %s\n", e.what());
      status = 1;
    }
    app.quit();
  });
  app.run();
  runner.join();
  benchmark::Shutdown();
  return status;
}

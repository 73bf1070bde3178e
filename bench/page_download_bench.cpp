// Downloads through the page's queue against the same yt-dlp commands run by
// hand, in a real Qt WebEngine window on the stand-in page, rounds in turns
// (bench/in_turns.h). Rows (BENCH_ROWS, comma-separated; default all three):
//   download: one BENCH_DOWNLOAD_MB (default 300) MiB file, from the
//     Download button to the queue item's "Done", against yt-dlp alone;
//   queue: BENCH_QUEUE_FILES (default 20) small files queued with the
//     Download button, from the first click to the last item's "Done",
//     against the same commands run one after another;
//   jobs: the same with BENCH_JOBS (default 30) one-file jobs, and each
//     round's cost per job between the queue's items.
//   session: BENCH_SESSION_DOWNLOADS (default 50) downloads in one page
//     session, the first five against the last five (a page that slows
//     down with its history shows last/first above 1); not in the default;
//   history: the History tab's Refresh to the last card drawn, with
//     BENCH_HISTORY_ENTRIES (default 10000) entries against a tenth of them
//     scaled up (a linear tab gives about 1); not in the default.
// Small files are BENCH_SMALL_KB (default 256) KiB. The files are random
// bytes served as video/mp4 from a loopback server; outputs and the history
// are cleared after each run. BENCH_ROUNDS (default 5) rounds per row.
// BENCH_TRACE=1 prints, for the last queue of each row, when each page
// command was called and answered (ms from the first click). BENCH_PAGE_DIR
// serves another page folder instead of the build's. Runs on the offscreen
// platform when there is no display (bench/page_window_app.h).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/shell/command_table.h"
#include "app/tools/binaries.h"
#include "app/tools/ytdlp_features.h"
#include "bench/in_turns.h"
#include "bench/page_wait.h"
#include "bench/page_window_app.h"
#include "platform/process.h"
#include "tests/support/loopback_server.h"

namespace {

using vesk::bench::env_int;
using vesk::bench::wait_for;

namespace fs = std::filesystem;
using namespace vesk;
using Clock = std::chrono::steady_clock;

struct Fixture : bench::PageWindow {
  std::unique_ptr<test::LoopbackServer> media;
  fs::path out;
  std::string big_link;
  std::vector<std::string> small_links;
};

std::vector<std::string> ytdlp_args(const Fixture& f, const std::string& link) {
  return {"-f", "b", "-o", (f.out / "%(title)s.%(ext)s").string(), link};
}

void clear_outputs(Fixture& f) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(f.out, ec)) fs::remove_all(entry.path(), ec);
}

// The commands run by hand, one after another, as a user would in a shell.
double run_by_hand(Fixture& f, const std::vector<std::string>& links) {
  auto start = Clock::now();
  for (const std::string& link : links) {
    std::vector<std::string> argv{"/usr/bin/yt-dlp"};
    for (const std::string& a : ytdlp_args(f, link)) argv.push_back(a);
    process::RunResult r = process::run_capture(argv, std::chrono::minutes(10));
    if (r.exit_code != 0) throw std::runtime_error("yt-dlp failed: " + r.err);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  clear_outputs(f);
  return ms;
}

// In the page: when each page command was called and answered, and when the
// last queue item reached "Done" (the page's own clock, ms).
constexpr const char* kRecorder = R"JS(
{
  const api = window.veskApi;
  window.__benchCalls = [];
  for (const name of Object.keys(api)) {
    const f = api[name];
    if (typeof f !== "function") continue;
    api[name] = function () {
      const entry = { name, at: performance.now(), back: null };
      window.__benchCalls.push(entry);
      return f.apply(this, arguments).then((r) => { entry.back = performance.now(); return r; });
    };
  }
  window.__benchDone = null;
  new MutationObserver(() => {
    const items = [...document.querySelectorAll("#queue .q-item")];
    if (window.__benchExpect && items.length === window.__benchExpect &&
        items.every((i) => ["done", "failed", "cancelled"].includes(i.dataset.state)) && window.__benchDone === null) {
      window.__benchDone = performance.now();
      window.__benchOk = items.every((i) => i.dataset.state === "done");
    }
  }).observe(document.getElementById("queue"), { subtree: true, attributes: true, attributeFilter: ["data-state"] });
}
true
)JS";

// Clicks Download once per link (the first starts, the others wait in the
// queue) and waits for the last item's "Done": the ms from the first click.
double run_through_page(Fixture& f, const std::vector<std::string>& links, bool trace) {
  webview::WebWindow& w = *f.window;
  Json commands = Json::array();
  for (const std::string& link : links) {
    std::string command = "yt-dlp";
    for (const std::string& a : ytdlp_args(f, link)) command += " " + Json(a).dump();
    commands.push_back(command);
  }
  w.evaluate_js("window.__benchCalls.length = 0; window.__benchDone = null; window.__benchExpect = " +
                std::to_string(links.size()) + "; window.__benchStart = performance.now(); for (const c of " +
                commands.dump() +
                ") { document.getElementById('command').value = c; document.getElementById('start').click(); } "
                "true");
  wait_for(w, "window.__benchDone !== null || null", 20);
  double ms = w.evaluate_js("window.__benchDone - window.__benchStart").get<double>();
  if (w.evaluate_js("window.__benchOk") != true) throw std::runtime_error("a download through the page failed");
  if (trace) {
    Json calls = w.evaluate_js(
        "window.__benchCalls.map((c) => [c.name, c.at - window.__benchStart, c.back === null ? -1 : c.back - "
        "window.__benchStart])");
    for (const Json& c : calls)
      std::printf("  %9.1f %9.1f  %s\n", c[1].get<double>(), c[2].get<double>(), c[0].get<std::string>().c_str());
    std::printf("  last job ran: %s\n",
                dispatch_command(f.backend, "get_last_run_commands", Json::array()).dump().c_str());
  }
  // The next round starts from an empty queue and history (the last item
  // leaves the queue once its history entry is written).
  wait_for(w,
           "document.getElementById('queue-clear').click(), "
           "document.querySelectorAll('#queue .q-item').length === 0 || null",
           20);
  dispatch_command(f.backend, "clear_history", Json::array());
  w.evaluate_js("document.getElementById('history-refresh').click(); true");
  clear_outputs(f);
  return ms;
}

void session_row(Fixture& f) {
  int count = env_int("BENCH_SESSION_DOWNLOADS", 50);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    times.push_back(run_through_page(f, {f.small_links[0]}, false));
  }
  double first = 0, last = 0;
  for (int i = 0; i < 5 && i < count; ++i) first += times[i] / 5, last += times[times.size() - 1 - i] / 5;
  std::printf("session: %d downloads, first five %.1f ms each, last five %.1f ms each, last/first %.3f\n", count, first,
              last, first > 0 ? last / first : 0);
}

// The History tab's Refresh with `count` entries in the file, to its last card (ms).
double open_history(Fixture& f, int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i)
    items.push_back(Json{{"id", std::to_string(1700000000000 - i) + "-1"},
                         {"date", "2099-01-01T00:00:00.000Z"},
                         {"type", "download"},
                         {"input", "https://example.com/v" + std::to_string(i)},
                         {"title", "clip " + std::to_string(i)},
                         {"output", (f.out / ("clip" + std::to_string(i) + ".mp4")).string()},
                         {"success", i % 3 != 0},
                         {"cancelled", false}});
  std::ofstream(f.backend.get_history_file_path()) << items.dump();
  // The list as it was is marked, so that only the one read again counts.
  f.window->evaluate_js(
      "{ const first = document.querySelector('#history > li'); if (first) first.dataset.before = 1; } true");
  auto start = Clock::now();
  f.window->evaluate_js("document.getElementById('history-refresh').click(); true");
  wait_for(*f.window,
           "(!document.querySelector('#history > li[data-before]') && "
           "document.querySelectorAll('#history > li').length === " +
               std::to_string(count) + ") || null",
           5);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void history_row(Fixture& f) {
  int count = env_int("BENCH_HISTORY_ENTRIES", 10000);
  int small = std::max(1, count / 10);
  // The tab shown, as a user opens it: its cards are laid out and drawn.
  f.window->evaluate_js("document.querySelector('.tabs button[data-tab=\"history\"]').click(); true");
  bench::run_in_turns(
      "history " + std::to_string(count) + " entries (anchor: " + std::to_string(small) + " entries x " +
          std::to_string(count / small) + ")",
      bench::rounds_from_environment(5), [&] { return open_history(f, count); },
      [&] { return open_history(f, small) * count / small; });
  dispatch_command(f.backend, "clear_history", Json::array());
  f.window->evaluate_js("document.querySelector('.tabs button[data-tab=\"download\"]').click(); true");
}

void write_random_file(const fs::path& file, std::size_t kilobytes, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 14);
  std::ofstream out(file, std::ios::binary);
  for (std::size_t written = 0; written < kilobytes << 10; written += block.size() * 8) {
    for (auto& v : block) v = random();
    std::size_t left = (kilobytes << 10) - written;
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(left, block.size() * 8)));
  }
}

void run_rows(Fixture& f) {
  std::string rows = std::getenv("BENCH_ROWS") ? std::getenv("BENCH_ROWS") : "download,queue,jobs";
  int rounds = bench::rounds_from_environment(5);
  bool trace = std::getenv("BENCH_TRACE") != nullptr;
  std::stringstream list(rows);
  for (std::string row; std::getline(list, row, ',');) {
    if (row == "session" || row == "history") {
      row == "session" ? session_row(f) : history_row(f);
      continue;
    }
    std::vector<std::string> links;
    if (row == "download") links = {f.big_link};
    int count = row == "queue" ? env_int("BENCH_QUEUE_FILES", 20) : row == "jobs" ? env_int("BENCH_JOBS", 30) : 0;
    for (int i = 0; i < count; ++i) links.push_back(f.small_links[static_cast<size_t>(i) % f.small_links.size()]);
    if (links.empty()) throw std::runtime_error("unknown row: " + row);
    int round = 0;
    bench::TurnsResult r = bench::run_in_turns(
        row, rounds, [&] { return run_through_page(f, links, trace && ++round == rounds); },
        [&] { return run_by_hand(f, links); });
    if (count > 0)
      std::printf("%s: per job, vesk %.1f ms, by hand %.1f ms (medians), %.1f ms more a job\n", row.c_str(),
                  bench::median_of(r.ours) / count, bench::median_of(r.anchor) / count,
                  (bench::median_of(r.ours) - bench::median_of(r.anchor)) / count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string rows = std::getenv("BENCH_ROWS") ? std::getenv("BENCH_ROWS") : "download,queue,jobs";
  int small_files = std::max(env_int("BENCH_QUEUE_FILES", 20), env_int("BENCH_JOBS", 30));
  setenv("VESK_YTDLP_BIN", "/usr/bin/yt-dlp", 1);
  return bench::run_page_window_bench<Fixture>(
      argc, argv, "page_download_bench",
      [&](Fixture& fixture, const fs::path& data) {
        fs::create_directories(data / "www");
        fs::create_directories(data / "out");
        if (rows.find("download") != std::string::npos)
          write_random_file(data / "www" / "big.mp4", static_cast<std::size_t>(env_int("BENCH_DOWNLOAD_MB", 300)) << 10,
                            42);
        for (int i = 0; i < small_files; ++i)
          write_random_file(data / "www" / ("small" + std::to_string(i) + ".mp4"),
                            static_cast<std::size_t>(env_int("BENCH_SMALL_KB", 256)), 100 + i);
        fixture.out = data / "out";
        fixture.media = std::make_unique<test::LoopbackServer>();
        fixture.media->serve_folder("/media", data / "www");
        fixture.media->start();
        fixture.big_link = fixture.media->url("/media/big.mp4");
        for (int i = 0; i < small_files; ++i)
          fixture.small_links.push_back(fixture.media->url("/media/small" + std::to_string(i) + ".mp4"));
      },
      [](Fixture& fixture) {
        fixture.window->evaluate_js(kRecorder);
        // The application learns which options its yt-dlp takes in the
        // background, eight seconds after its window is shown; the rows time
        // downloads started after that (one started sooner waits for it).
        ytdlp_accepts_js_runtimes(resolved_binary_path("yt-dlp"));
        run_rows(fixture);
      });
}

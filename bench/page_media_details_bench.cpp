// A folder's media details read through the page against mediainfo given all
// of its files in one process, in a real Qt WebEngine window on the page the
// build serves, rounds in turns (bench/in_turns.h). The page side is what a
// user does: the path of the folder's first file typed into Media Info's box
// and Enter (the folder's list fills), then each file of the list clicked in
// turn, the next one as soon as the record of the one before is on the page;
// the time runs from the first click to the last record drawn (one frame
// after it is laid out). Between rounds the page's work still under way (a
// thumbnail) is let finish outside the clock. The anchor is
// "mediainfo --Output=JSON <every file>".
// BENCH_FILES (default 200) files, copies of seven small kinds (MP4, MKV,
// MOV, MP3 with a cover, FLAC, PNG, JPEG) made with ffmpeg; BENCH_ROUNDS
// (default 5) rounds. BENCH_TRACE=1 prints, for the last round, how many
// times each page command was called and its mean time to its answer.
// BENCH_PAGE_DIR serves another page folder instead of the build's. Runs on
// the offscreen platform when there is no display (bench/page_window_app.h).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench/in_turns.h"
#include "bench/page_wait.h"
#include "bench/page_window_app.h"
#include "platform/process.h"
#include "tests/support/media.h"

namespace {

using vesk::bench::env_int;
using vesk::bench::wait_for;

namespace fs = std::filesystem;
using namespace vesk;
using Clock = std::chrono::steady_clock;

// The folder's files, named in the order the list shows them.
std::vector<fs::path> make_folder(const fs::path& sources, const fs::path& folder, int count) {
  fs::create_directories(sources);
  fs::create_directories(folder);
  std::vector<fs::path> kinds{sources / "clip.mp4",  sources / "clip.mkv",  sources / "clip.mov", sources / "song.mp3",
                              sources / "tone.flac", sources / "still.png", sources / "photo.jpg"};
  test::make_test_clip(kinds[0], 1.0);
  test::make_test_clip(kinds[1], 1.0);
  test::make_test_clip(kinds[2], 1.0);
  test::make_song_with_cover(kinds[3], 2, 300, 300);
  test::ffmpeg_generate(kinds[4], {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
  test::ffmpeg_generate(kinds[5], {"-f", "lavfi", "-i", "testsrc2=s=640x480", "-frames:v", "1"});
  test::ffmpeg_generate(kinds[6], {"-f", "lavfi", "-i", "testsrc2=s=1024x768", "-frames:v", "1"});
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    const fs::path& kind = kinds[static_cast<size_t>(i) % kinds.size()];
    char name[32];
    std::snprintf(name, sizeof name, "file%04d", i);
    files.push_back(folder / (std::string(name) + kind.extension().string()));
    fs::copy_file(kind, files.back(), fs::copy_options::overwrite_existing);
  }
  return files;
}

// In the page: counts each command's calls, its answers' times and the
// calls still waiting for an answer.
constexpr const char* kRecorder = R"JS(
{
  const api = window.veskApi;
  window.__benchCalls = {};
  window.__benchWaiting = 0;
  for (const name of Object.keys(api)) {
    const f = api[name];
    if (typeof f !== "function") continue;
    api[name] = function () {
      const at = performance.now();
      const entry = window.__benchCalls[name] || (window.__benchCalls[name] = { calls: 0, ms: 0 });
      entry.calls += 1;
      window.__benchWaiting += 1;
      return f.apply(this, arguments).then((r) => {
        entry.ms += performance.now() - at;
        window.__benchWaiting -= 1;
        return r;
      });
    };
  }
}
true
)JS";

// Clicks each file of the list in turn, the next once the record of the one
// before is laid out; sets window.__benchWalk to { ms, shown, failed } once
// the last record has been drawn.
constexpr const char* kWalk = R"JS(
{
  window.__benchWalk = null;
  window.__benchCalls = {};
  const items = [...document.querySelectorAll("#media-files .media-file")];
  const box = document.getElementById("media-details");
  const path = document.getElementById("media-path");
  let i = 0, shown = 0, failed = 0, expected = null;
  const start = performance.now();
  const next = () => {
    if (i === items.length) {
      observer.disconnect();
      requestAnimationFrame(() => { window.__benchWalk = { ms: performance.now() - start, shown, failed }; });
      return;
    }
    const item = items[i++];
    expected = item.dataset.path;
    item.click();
  };
  const observer = new MutationObserver(() => {
    const state = box.dataset.state;
    if (expected === null || path.value !== expected || (state !== "done" && state !== "failed")) return;
    if (state === "done" && document.getElementById("media-file-title")) shown += 1; else failed += 1;
    expected = null;
    next();
  });
  observer.observe(box, { attributes: true, attributeFilter: ["data-state"] });
  next();
}
true
)JS";

struct Fixture : bench::PageWindow {
  std::vector<fs::path> files;
};

double walk_through_page(Fixture& f, bool trace) {
  webview::WebWindow& w = *f.window;
  w.evaluate_js(kWalk);
  // Seldom asked: each question is a script run on the page beside the walk.
  Json walk = wait_for(w, "window.__benchWalk", 200);
  if (walk["shown"].get<int>() != static_cast<int>(f.files.size()))
    throw std::runtime_error("records shown: " + walk.dump());
  if (trace) {
    Json calls = w.evaluate_js("window.__benchCalls");
    for (const auto& [name, c] : calls.items())
      std::printf("  %-24s %5d calls, %7.2f ms to the answer on average\n", name.c_str(), c["calls"].get<int>(),
                  c["ms"].get<double>() / std::max(1, c["calls"].get<int>()));
  }
  // What the walk left under way (thumbnails) ends outside the clock.
  wait_for(w, "window.__benchWaiting === 0 || null", 20);
  return walk["ms"].get<double>();
}

double run_mediainfo(const Fixture& f) {
  std::vector<std::string> argv{"mediainfo", "--Output=JSON"};
  for (const fs::path& file : f.files) argv.push_back(file.string());
  auto start = Clock::now();
  process::RunResult r = process::run_capture(argv, std::chrono::minutes(5));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (r.exit_code != 0 || r.out.size() < f.files.size() * 100) throw std::runtime_error("mediainfo failed: " + r.err);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int count = env_int("BENCH_FILES", 200);
  return bench::run_page_window_bench<Fixture>(
      argc, argv, "page_media_details_bench",
      [&](Fixture& f, const fs::path& data) { f.files = make_folder(data / "sources", data / "folder", count); },
      [&](Fixture& f) {
        f.window->evaluate_js(kRecorder);
        // The folder opened as a user would: its first file's path and Enter.
        f.window->evaluate_js(
            "document.querySelector('.tabs button[data-tab=\"mediainfo\"]').click(); "
            "const box = document.getElementById('media-path'); box.value = " +
            Json(f.files.front().string()).dump() +
            "; box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })); true");
        wait_for(*f.window, "document.querySelectorAll('#media-files .media-file').length === " +
                                std::to_string(count) + " && window.__benchWaiting === 0 || null");
        // The floor of each record: a page command's round trip at rest.
        f.window->evaluate_js(
            "window.__benchRest = null; (async () => { const t = performance.now(); for (let i = 0; i < 50; i++) "
            "await veskApi.window_state(); window.__benchRest = (performance.now() - t) / 50; })(); true");
        std::printf("a page command's round trip at rest (window_state, 50 in a row): %.2f ms\n",
                    wait_for(*f.window, "window.__benchRest", 50).get<double>());
        int rounds = bench::rounds_from_environment(5);
        int round = 0;
        bool trace = std::getenv("BENCH_TRACE") != nullptr;
        bench::TurnsResult r = bench::run_in_turns(
            "details of " + std::to_string(count) + " files (anchor: mediainfo --Output=JSON given all)", rounds,
            [&] { return walk_through_page(f, trace && ++round == rounds); }, [&] { return run_mediainfo(f); });
        std::printf("details: per file, vesk %.2f ms, mediainfo %.2f ms (medians)\n", bench::median_of(r.ours) / count,
                    bench::median_of(r.anchor) / count);
      });
}

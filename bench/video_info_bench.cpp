// Link information for 20 links of a loopback video site with the installed
// yt-dlp: one batch (one yt-dlp process for every link) against 20
// get_video_info calls one after another, and against what a user would do
// by hand, "yt-dlp --dump-json <link>" per link. Reported: seconds to the
// first result and to the last.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/info/online/video_info.h"
#include "platform/process.h"
#include "tests/support/video_site.h"
#include "tests/tools/tool_test_support.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLinks = 20;

// The page: notes when each result and the closing event arrive.
class TimedPage : public PageChannel {
 public:
  // Events are recognised by the function name inside the script text. The time is taken under the
  // lock, so results_ is in order of arrival, with the earliest at the front.
  Json evaluate_js(const std::string& script) override {
    std::lock_guard lock(mutex_);
    if (script.find("onVideoInfoResult") != std::string::npos) results_.push_back(Clock::now());
    if (script.find("onVideoInfoBatchDone") != std::string::npos) done_ = true;
    cv_.notify_all();
    return nullptr;
  }
  // Must run before a batch is started: a done_ left true by the previous round would make
  // wait_done() return at once.
  void reset() {
    std::lock_guard lock(mutex_);
    results_.clear();
    done_ = false;
  }
  std::vector<Clock::time_point> wait_done() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a closing event that came before the wait began, and it ignores
    // the wake-ups sent for single results.
    cv_.wait(lock, [&] { return done_; });
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> results_;
  bool done_ = false;
};

// What the three benchmarks share: the site with its links, the yt-dlp path and the page. folders
// is declared before site because the site lives inside its tmp folder.
struct World {
  World() {
    ytdlp = process::which("yt-dlp").value_or("yt-dlp");
    site = std::make_unique<test::VideoSite>(folders.tmp / "site");
    for (int i = 0; i < kLinks; ++i) {
      site->add_page("clip" + std::to_string(i), "Clip " + std::to_string(i));
      links.push_back(site->url("clip" + std::to_string(i)));
    }
    page.attach(&timed);
  }
  test::ToolFolders folders;
  std::filesystem::path ytdlp;
  std::unique_ptr<test::VideoSite> site;
  std::vector<std::string> links;
  TimedPage timed;
  PageEvents page;
};

// Created on first use and kept for the life of the process, so the site is set up once and no
// destructor runs at exit.
World& world() {
  static World* w = new World();
  return *w;
}

// The iteration's time is the time to the last result. The counters are overwritten each round, so
// they show the final round only.
void report(benchmark::State& state, Clock::time_point start, Clock::time_point first, Clock::time_point last) {
  using Seconds = std::chrono::duration<double>;
  state.counters["first_result_s"] = Seconds(first - start).count();
  state.counters["last_result_s"] = Seconds(last - start).count();
  state.SetIterationTime(Seconds(last - start).count());
}

void BM_OneBatch(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    CoalescedRuns runs;
    VideoInfo info(w.page, runs);
    // Hands over the path found once in World, so looking it up is not part of the measured time.
    info.ytdlp_path = [&] { return w.ytdlp; };
    Json targets = Json::array();
    for (int i = 0; i < kLinks; ++i)
      targets.push_back(Json{{"id", i + 1}, {"url", w.links[i]}});  // an id of 0 is no id
    w.timed.reset();
    auto start = Clock::now();
    info.start_video_info_batch("bench", targets, true);
    auto results = w.timed.wait_done();
    // Expects one result event per link. On a mismatch the report is skipped, which also keeps
    // front() and back() off an empty list.
    if (results.size() != kLinks) state.SkipWithError("not every link was answered");
    else report(state, start, results.front(), results.back());
  }
}

void BM_SequentialGetVideoInfo(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    CoalescedRuns runs;  // nothing kept from an earlier round
    VideoInfo info(w.page, runs);
    info.ytdlp_path = [&] { return w.ytdlp; };
    // get_video_info() returns its record directly, so arrival times are taken in this loop and
    // not by the page. The first link's time is kept, and the last is read after the loop.
    auto start = Clock::now();
    Clock::time_point first;
    for (int i = 0; i < kLinks; ++i) {
      Json record = info.get_video_info(w.links[i], true, nullptr, nullptr);
      if (record.value("ok", false) != true) state.SkipWithError("a link failed");
      if (i == 0) first = Clock::now();
    }
    report(state, start, first, Clock::now());
  }
}

void BM_YtdlpPerLink(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto start = Clock::now();
    Clock::time_point first;
    for (int i = 0; i < kLinks; ++i) {
      // Waits for the process to end before the next link, so yt-dlp's start-up cost is paid 20
      // times, against once for the batch.
      auto run = process::run_capture({w.ytdlp.string(), "--dump-json", "--no-warnings", w.links[i]},
                                      std::chrono::seconds(120));
      if (run.exit_code != 0) state.SkipWithError("yt-dlp failed");
      if (i == 0) first = Clock::now();
    }
    report(state, start, first, Clock::now());
  }
}

// Manual time makes the library use what report() passes to SetIterationTime, leaving out the
// set-up of each round.
BENCHMARK(BM_OneBatch)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_SequentialGetVideoInfo)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_YtdlpPerLink)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vesk

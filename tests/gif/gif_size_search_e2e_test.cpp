// The size-target search with the real ffmpeg and gifsicle on generated
// clips: a tight target met by lowering the tier, a generous one kept at the
// tier and lossy level asked, an impossible one answered with the smallest
// GIF made, tiers set aside without a trial, the proxy probe of a heavy
// tier, the serial road, and pause and cancel reaching every trial of a
// parallel batch.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/core/number_text.h"
#include "app/gif/gif_size_search.h"
#include "app/gif/gif_trials.h"
#include "app/tools/binaries.h"
#include "tests/gif/gif_test_support.h"
#include "tests/support/file_modes.h"
#include "tests/support/media.h"
#include "tests/support/processes.h"

namespace vesk::gif {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class GifSizeSearchE2E : public GifConversionTest {
 protected:
  static void SetUpTestSuite() {
    clips_ = new test::TempDir();
    // 10 s of 720p with detail and motion everywhere.
    test::ffmpeg_generate(*clips_ / "720p.mp4", {"-f", "lavfi", "-i", "testsrc2=d=10:s=1280x720:r=30", "-pix_fmt",
                                                 "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    // 10 s of fresh noise on every frame: nothing to compress.
    test::ffmpeg_generate(*clips_ / "noise.mp4",
                          {"-f", "lavfi", "-i", "color=c=gray:s=320x240:r=25:d=10", "-vf", "noise=alls=100:allf=t+u",
                           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10"});
  }
  static void TearDownTestSuite() { delete clips_; }

  Json params(const std::string& clip, const fs::path& out, double limit_mb) {
    return Json{{"input_path", (*clips_ / clip).string()}, {"output_path", out.string()}, {"size_limit_mb", limit_mb}};
  }
  GifServices search(std::function<int(const fs::path&)> slots = {}) {
    GifServices s;
    s.size_search = [slots](GifSizeSearchContext& c) { return run_size_search(c, GifSizeSearchOptions{slots}); };
    return s;
  }
  // The search, noting the files it leaves in the conversion's folder when it returns.
  GifServices search_noting_leftovers(std::vector<std::string>& left) {
    GifServices s;
    s.size_search = [&left](GifSizeSearchContext& c) {
      GifSizeSearchOutcome outcome = run_size_search(c, GifSizeSearchOptions{});
      for (const auto& e : fs::directory_iterator(c.temp_dir)) left.push_back(e.path().filename().string());
      return outcome;
    };
    return s;
  }
  std::vector<Json> completions() const { return page.events("onComplete"); }
  int lines_starting(const std::string& head) const {
    int n = 0;
    for (const std::string& l : log_lines()) n += l.rfind(head, 0) == 0;
    return n;
  }
  std::string line_starting(const std::string& head) const {
    for (const std::string& l : log_lines())
      if (l.rfind(head, 0) == 0) return l;
    return "";
  }

  static test::TempDir* clips_;
};
test::TempDir* GifSizeSearchE2E::clips_ = nullptr;

TEST_F(GifSizeSearchE2E, ATightTargetIsMetByLoweringTheTier) {
  fs::path out = dir / "tight.gif";
  Json p = params("720p.mp4", out, 1);
  p["height"] = 480;
  p["fps"] = 15;
  ASSERT_EQ(convert(p, {}, search()), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  auto bytes = fs::file_size(out);
  EXPECT_LE(bytes, 1048576u);
  EXPECT_GT(bytes, 1048576u / 2);  // the budget is used, not thrown away
  std::string met = line_starting("[GIF] Target met: ");
  EXPECT_EQ(met, "[GIF] Target met: " + fixed_decimal(bytes / 1048576.0, 2) + " MB <= 1.0 MB ✓");
  // The tier went down: the report names it, the GIF matches it.
  std::string applied = line_starting("[GIF] Applied optimizations: ");
  EXPECT_FALSE(applied.empty()) << testing::PrintToString(log_lines());
  GifFacts facts = gif_facts(out);
  EXPECT_LE(facts.height, 480);
  EXPECT_LE(lines_starting("[GIF] Rendu structurel"), 3 + 3);  // tiers and proxies
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(GifSizeSearchE2E, AGenerousTargetKeepsTheTierAndNoLossy) {
  test::OpenUmask umask;  // the GIF follows it, as one without a size limit does
  fs::path out = dir / "easy.gif";
  Json p = params("720p.mp4", out, 50);
  p["height"] = 120;
  p["fps"] = 8;
  p["clip_args"] = "-ss 0 -t 3";
  ASSERT_EQ(convert(p, {}, search()), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  EXPECT_EQ(lines_starting("[GIF] Rendu structurel (fps=8, height=120, colors=256) : palette "), 1);
  EXPECT_EQ(lines_starting("[GIF]   Niveau -O2 à lossy=0 : "), 1);
  EXPECT_EQ(lines_starting("[GIF]   Essai"), 0);  // the floor fits: no search
  EXPECT_EQ(lines_starting("[GIF] Applied optimizations"), 0);
  EXPECT_EQ(lines_starting("[GIF] Target met: "), 1);
  EXPECT_EQ(gif_facts(out).height, 120);
  EXPECT_EQ(gif_facts(out).frames, 24);
  EXPECT_EQ(test::mode_of(out), 0666u);
  EXPECT_TRUE(temp_left().empty());
}

// What the job log says of a GIF delivered over the limit.
std::string missed_line(uintmax_t bytes, const std::string& limit) {
  return "[GIF] Warning: limite non atteignable même en réduisant au maximum -- meilleur résultat gardé : " +
         fixed_decimal(bytes / 1048576.0, 2) + "MB pour une cible de " + limit + "MB";
}

// Nothing fits, whatever the tier: the smallest GIF the search made is
// delivered, and the log says the limit was not reached.
TEST_F(GifSizeSearchE2E, AnImpossibleTargetDeliversTheSmallestGifWithAWarning) {
  fs::path out = dir / "never.gif";
  Json p = params("noise.mp4", out, 0.02);
  p["height"] = 240;
  p["fps"] = 15;
  ASSERT_EQ(convert(p, {}, search()), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  ASSERT_TRUE(fs::exists(out));
  auto bytes = fs::file_size(out);
  EXPECT_GT(bytes, 0.02 * 1048576);
  EXPECT_TRUE(has_log_line(missed_line(bytes, "0.02"))) << testing::PrintToString(log_lines());
  EXPECT_TRUE(
      has_log_line("[GIF] Warning: Final size " + fixed_decimal(bytes / 1048576.0, 2) + " MB > target 0.02 MB"));
  EXPECT_EQ(lines_starting("[GIF] Target met"), 0);
  EXPECT_EQ(lines_starting("[GIF] ERROR"), 0);
  EXPECT_EQ(gif_facts(out).height, 240);
  EXPECT_LE(lines_starting("[GIF] Rendu structurel"), 3);
  EXPECT_GE(lines_starting("[GIF] Palier insuffisant même à lossy=200 ("), 1) << testing::PrintToString(log_lines());
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({true, "", false, nullptr, nullptr})});
  EXPECT_TRUE(temp_left().empty());
}

// Two tiers rendered and searched, both over the limit (64 colours, then
// the lowest tier at 32), and nothing lower: the smaller GIF of the two is
// the one delivered.
TEST_F(GifSizeSearchE2E, AmongGifsThatAllMissTheSmallestIsDelivered) {
  fs::path out = dir / "never_either.gif";
  Json p = params("noise.mp4", out, 0.5);
  p["height"] = 240;
  p["fps"] = 8;
  p["colors"] = 64;
  p["clip_args"] = "-ss 0 -t 5";
  ASSERT_EQ(convert(p, {}, search()), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  EXPECT_EQ(lines_starting("[GIF] Step 3/3: Optimizing"), 2) << testing::PrintToString(log_lines());
  // The first tier's best, as the move to the next tier logs it.
  const std::string first_head = "[GIF] Palier insuffisant même à lossy=200 (";
  std::string first = line_starting(first_head);
  ASSERT_FALSE(first.empty()) << testing::PrintToString(log_lines());
  EXPECT_NE(first.find("MB > 0.5MB) -- nouveau palier basé sur la compression réellement mesurée sur ce contenu..."),
            std::string::npos)
      << first;
  double first_mb = std::stod(first.substr(first_head.size()));
  EXPECT_TRUE(has_log_line("[GIF] Résolution/fps/couleurs déjà au minimum -- impossible de réduire davantage"))
      << testing::PrintToString(log_lines());
  auto bytes = fs::file_size(out);
  EXPECT_TRUE(has_log_line(missed_line(bytes, "0.5"))) << testing::PrintToString(log_lines());
  // The lowest tier is the smaller here; the log rounds to one decimal.
  EXPECT_LT(bytes / 1048576.0, first_mb + 0.05);
  EXPECT_NE(line_starting("[GIF] Applied optimizations: ").find("colors: 64→32"), std::string::npos)
      << testing::PrintToString(log_lines());
  EXPECT_TRUE(temp_left().empty());
}

// A tier taller than 1080 whose base is plainly out of reach falls straight
// to 1080 without a trial; the 1080 tier, out of reach too, is set aside for
// a lower one chosen from its partial base; the third tier is searched
// whatever its base, since two tiers were set aside already.
TEST_F(GifSizeSearchE2E, OutOfReachTiersAreSetAsideWithoutATrial) {
  fs::path clip = dir / "src";  // not in the temporary folder the search must leave empty
  fs::create_directories(clip);
  test::ffmpeg_generate(clip / "1440p.mp4",
                        {"-f", "lavfi", "-i", "color=c=gray:s=1920x1440:r=10:d=2", "-vf", "noise=alls=100:allf=t+u",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"});
  fs::path out = dir / "tall.gif";
  Json p{{"input_path", (clip / "1440p.mp4").string()}, {"output_path", out.string()}, {"size_limit_mb", 0.5}};
  p["height"] = 1440;
  p["fps"] = 10;
  ASSERT_EQ(convert(p, {}, search()), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  std::vector<std::string> lines = log_lines();
  auto at = [&](const std::string& head) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  };
  auto fall_back = at("[GIF] 1440p hors de portée (base ");
  ASSERT_NE(fall_back, lines.end()) << testing::PrintToString(lines);
  EXPECT_NE(fall_back->find("% du rendu, ~"), std::string::npos) << *fall_back;  // stopped early
  EXPECT_NE(fall_back->find("s, cible 0.5MB) -- repli direct en 1080p sans sonder gifsicle à cette résolution"),
            std::string::npos)
      << *fall_back;
  auto set_aside = at("[GIF] Palier 1080p/10fps/256 couleurs hors de portée (base ");
  ASSERT_NE(set_aside, lines.end()) << testing::PrintToString(lines);
  EXPECT_GT(set_aside, fall_back);
  EXPECT_NE(set_aside->find(", cible 0.5MB : même x0.2 il resterait au-dessus) -- palier suivant "), std::string::npos)
      << *set_aside;
  EXPECT_TRUE(set_aside->ends_with(" couleurs, sans essai gifsicle")) << *set_aside;
  // No trial ran before the third tier's search was announced.
  auto announced = at("[GIF] Step 3/3: Optimizing");
  ASSERT_NE(announced, lines.end());
  EXPECT_GT(announced, set_aside);
  for (auto l = lines.begin(); l != announced; ++l) EXPECT_NE(l->rfind("[GIF]   ", 0), 0u) << *l;
  EXPECT_EQ(std::count_if(lines.begin(), announced,
                          [](const std::string& l) { return l.rfind("[GIF] Rendu structurel", 0) == 0; }),
            1);  // the two stopped renders log no size
  EXPECT_LT(gif_facts(out).height, 1080);
  EXPECT_TRUE(temp_left().empty());
}

// A tier of 276 megapixels over all frames, predicted to miss at the floor
// lossy: a 540 px proxy is rendered and searched first, settles the
// optimisation level, and hands its lossy level to the full-size search as
// a first guess.
TEST_F(GifSizeSearchE2E, AHeavyTierIsProbedOnAProxyFirst) {
  fs::path clip = dir / "src";
  fs::create_directories(clip);
  // A small moving picture on a still background: a light GIF to search.
  test::ffmpeg_generate(clip / "heavy.mp4",
                        {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=10", "-f", "lavfi", "-i",
                         "color=c=gray:s=1280x720:r=30:d=10", "-filter_complex", "[1][0]overlay=x='t*90':y=200",
                         "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
  fs::path out = dir / "heavy.gif";
  Json p{{"input_path", (clip / "heavy.mp4").string()}, {"output_path", out.string()}, {"size_limit_mb", 2.0}};
  p["height"] = 720;
  p["fps"] = 30;
  p["dither"] = "dither=none";
  std::vector<std::string> left;
  ASSERT_EQ(convert(p, {}, search_noting_leftovers(left)), (Json{{"ok", true}})) << testing::PrintToString(log_lines());
  std::vector<std::string> lines = log_lines();
  auto at = [&](const std::string& head) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; });
  };
  auto full = at("[GIF] Rendu structurel (fps=30, height=720, colors=256)");
  auto proxy = at("[GIF] Rendu structurel (fps=30, height=540, colors=256)");
  auto guess = at("[GIF] Sonde 540p : lossy=");
  auto floor = at("[GIF]   Niveau ");
  ASSERT_NE(proxy, lines.end()) << testing::PrintToString(lines);
  ASSERT_NE(guess, lines.end()) << testing::PrintToString(lines);
  EXPECT_TRUE(guess->ends_with(" suggéré pour la pleine résolution (validé par mesure réelle ci-dessous)")) << *guess;
  EXPECT_TRUE(full < proxy && proxy < guess) << testing::PrintToString(lines);
  // The full tier's floor trial comes after the probe, at the level the
  // proxy settled.
  auto full_floor =
      std::find_if(guess, lines.end(), [](const std::string& l) { return l.rfind("[GIF]   Niveau ", 0) == 0; });
  EXPECT_NE(full_floor, lines.end()) << testing::PrintToString(lines);
  EXPECT_LT(floor, guess);  // the proxy's own floor
  EXPECT_EQ(gif_facts(out).height, 720);
  EXPECT_LE(fs::file_size(out), 2u * 1048576);
  EXPECT_TRUE(temp_left().empty());
  // The search removed each render and trial as it went, the proxy's too:
  // only the conversion's palette is left for the conversion to remove.
  EXPECT_EQ(left, std::vector<std::string>{"vesk_palette.png"});
}

TEST_F(GifSizeSearchE2E, TheSerialRoadWithOneTrialAtATime) {
  fs::path out = dir / "serial.gif";
  Json p = params("720p.mp4", out, 0.7);
  p["height"] = 240;
  p["fps"] = 8;
  p["optimize"] = "-O3";
  ASSERT_EQ(convert(p, {}, search([](const fs::path&) { return 1; })), (Json{{"ok", true}}))
      << testing::PrintToString(log_lines());
  EXPECT_LE(fs::file_size(out), static_cast<uintmax_t>(0.7 * 1048576));
  EXPECT_EQ(lines_starting("[GIF] Recherche parallèle"), 0);
  EXPECT_GE(lines_starting("[GIF]   Essai lossy="), 1);
  // The cheaper levels were measured once, against the "-O3" floor.
  EXPECT_EQ(lines_starting("[GIF]   Niveau -O2 à lossy=0 : "), 1);
  EXPECT_TRUE(temp_left().empty());
}

TEST_F(GifSizeSearchE2E, PauseAndCancelReachEveryTrialOfABatch) {
  // A base large enough that gifsicle is still at work when it is paused.
  fs::path base = dir / "work" / "base.gif";
  fs::create_directories(base.parent_path());
  test::ffmpeg_generate(base, {"-f", "lavfi", "-i", "color=c=gray:s=480x270:r=10:d=15", "-vf",
                               "noise=alls=100:allf=t+u", "-pix_fmt", "rgb8"});
  engine->begin_job();
  GifStepRunner step(*engine, ProgressScale{});
  GifTrialRunner trials(step, dir / "work", get_binary_path("gifsicle"));
  auto batch = std::async(std::launch::async, [&] {
    return trials.run_batch(base, {{40, "-O2"}, {80, "-O2"}, {120, "-O2"}, {200, "-O2"}});
  });
  std::vector<jobs::ProcHandle> trial_procs;
  for (auto until = std::chrono::steady_clock::now() + 60s; trial_procs.empty();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the batch did not start";
    jobs::JobSnapshot s = engine->state();
    if (!s.gif_trials.empty() && s.child) trial_procs = s.gif_trials;  // the first trial is stored last
    else std::this_thread::sleep_for(2ms);
  }
  std::vector<pid_t> pids{engine->record().child()->pid()};
  for (const auto& t : trial_procs) pids.push_back(t->pid());
  ASSERT_EQ(pids.size(), 4u);
  EXPECT_EQ(engine->pause_download(), (Json{{"ok", true}, {"paused", true}}));
  for (pid_t pid : pids) EXPECT_TRUE(test::all_in_state({pid}, 'T')) << pid << " " << test::proc_state(pid);
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  ASSERT_EQ(batch.wait_for(60s), std::future_status::ready);
  std::map<TrialKey, TrialResult> results = batch.get();
  for (const auto& [key, r] : results) EXPECT_FALSE(r.path) << key.lossy;
  EXPECT_TRUE(test::all_gone(pids));
  EXPECT_TRUE(engine->state().gif_trials.empty());
  EXPECT_EQ(lines_starting("[GIF] Réglage"), 0);  // a cancel is no failure to report
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "work")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"base.gif"});
}

// The same through a whole conversion: pause and cancel from the job while
// the search's first batch runs.
TEST_F(GifSizeSearchE2E, ACancelDuringTheSearchsBatchLeavesNothing) {
  fs::path out = dir / "cancelled.gif";
  Json p = params("noise.mp4", out, 0.05);
  p["height"] = 240;  // the lowest tier: searched at once, never set aside
  p["fps"] = 8;
  auto result =
      std::async(std::launch::async, [&] { return convert(p, {}, search([](const fs::path&) { return 6; })); });
  std::vector<jobs::ProcHandle> trial_procs;
  // The batch follows the render and its measures, which a loaded machine
  // makes slow: the wait ends on the conversion's own end, far bound only.
  for (auto until = std::chrono::steady_clock::now() + 400s; trial_procs.empty();) {
    ASSERT_NE(result.wait_for(0s), std::future_status::ready) << "the conversion ended before its search's batch";
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no batch started";
    jobs::JobSnapshot s = engine->state();
    if (!s.gif_trials.empty() && s.child) trial_procs = s.gif_trials;  // the first trial is stored last
    else std::this_thread::sleep_for(2ms);
  }
  std::vector<pid_t> pids{engine->record().child()->pid()};
  for (const auto& t : trial_procs) pids.push_back(t->pid());
  EXPECT_EQ(pids.size(), 6u);  // no more than the six slots: five lossy levels and the -O1 probe
  EXPECT_EQ(engine->pause_download(), (Json{{"ok", true}, {"paused", true}}));
  for (pid_t pid : pids) {
    // A trial already stopped as useless may wait to be reaped, or be gone.
    if (!test::process_exists(pid)) continue;
    EXPECT_TRUE(test::all_in_state({pid}, 'T')) << pid << " " << test::proc_state(pid);
  }
  EXPECT_EQ(engine->cancel_download(), (Json{{"ok", true}, {"action", "cancelled"}}));
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(result.get(), (Json{{"ok", false}, {"error", "Cancelled by user"}, {"cancelled", true}}));
  EXPECT_TRUE(test::all_gone(pids));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(completions(), std::vector<Json>{Json::array({false, "", true, nullptr, nullptr})});
  EXPECT_TRUE(temp_left().empty());
}

}  // namespace
}  // namespace vesk::gif

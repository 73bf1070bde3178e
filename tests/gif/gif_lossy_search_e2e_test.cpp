// The lossy searches and the trial runner with a stand-in gifsicle whose
// output size follows a known curve of the lossy level (so the smallest
// fitting level is known): trial counts, the bracket, the optimisation level
// chosen by measurement, failures and empty outputs, and what is left on
// disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/gif/gif_lossy_search.h"
#include "tests/gif/gif_test_support.h"

namespace vesk::gif {
namespace {

namespace fs = std::filesystem;

// 4 MB at lossy 0, ((lossy + 3) / 3)^-0.6 of it beyond: 1 MB is first met
// at 28. "-O1" writes 0.5 % more than the others; lossy 7 fails with a
// message and lossy 9 writes nothing. Every call appends "level lossy" to
// calls.log beside the script.
constexpr const char* kCurve = R"(#!/bin/sh
lossy=0; out=""; level=""
while [ $# -gt 0 ]; do
  case "$1" in --lossy=*) lossy=${1#--lossy=};; -o) out=$2; shift;; -O*) level=$1;; esac
  shift
done
echo "$level $lossy" >> "$(dirname "$0")/calls.log"
if [ "$lossy" = 7 ]; then echo "gifsicle: bad things"; exit 1; fi
if [ "$lossy" = 9 ]; then : > "$out"; exit 0; fi
bytes=$(awk -v l="$lossy" -v o="$level" 'BEGIN { s = 4194304 * ((l + 3) / 3) ^ (-0.6); if (o == "-O1") s *= 1.005; printf "%d", s }')
head -c "$bytes" /dev/zero > "$out"
)";

class GifLossySearchTest : public GifConversionTest {
 protected:
  GifLossySearchTest() {
    script = dir / "bin" / "gifsicle";
    test::write_file(script, kCurve);
    ::chmod(script.c_str(), 0755);
    base = dir / "work" / "vesk_base_x.gif";
    test::write_file(base, "GIF89a");
    engine->begin_job();
  }
  GifTrialRunner trials() { return GifTrialRunner(step, dir / "work", script.string()); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string text = test::read_file(dir / "bin" / "calls.log");
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(text.substr(at, nl - at));
    return out;
  }
  std::set<std::string> work_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "work")) out.insert(e.path().filename().string());
    return out;
  }
  FloorTrial floor_at(GifTrialRunner& t, int lossy, const std::string& level) {
    TrialResult r = t.run_pass(base, lossy, level);
    return FloorTrial{lossy, r.path, r.size_mb.value_or(0)};
  }
  bool has_line_like(const std::string& head, const std::string& tail) const {
    for (const std::string& l : log_lines())
      if (l.size() >= head.size() + tail.size() && l.rfind(head, 0) == 0 &&
          l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }
  static double curve_mb(int lossy) { return 4.0 * std::pow((lossy + 3) / 3.0, -0.6); }

  fs::path script;
  fs::path base;
  GifStepRunner step{*engine, ProgressScale{}};
};

TEST_F(GifLossySearchTest, SerialSearchBracketsThenNarrows) {
  GifTrialRunner t = trials();
  FloorTrial floor = floor_at(t, 0, "-O2");
  LossyOutcome out = search_best_lossy(t, "-O2", base, floor, 1.0);
  ASSERT_TRUE(out.path && out.met_target);
  EXPECT_GE(*out.lossy, 28);
  EXPECT_LE(*out.lossy, 30);  // within the two-level bracket of the answer
  EXPECT_LE(*out.size_mb, 1.0);
  EXPECT_NEAR(*out.size_mb, curve_mb(*out.lossy), 1e-5);
  // The floor counts: at most four new runs, each logged; the floor's ratio
  // (under 0.5) sends the first run to 200.
  std::vector<std::string> c = calls();
  ASSERT_GE(c.size(), 3u);
  EXPECT_LE(c.size(), 5u);
  EXPECT_EQ(c[1], "-O2 200");
  EXPECT_TRUE(has_line_like("[GIF]   Essai lossy=200 : ", "s -> 0.32MB")) << testing::PrintToString(log_lines());
  EXPECT_EQ(work_files(), (std::set<std::string>{"vesk_base_x.gif", out.path->filename().string()}));
}

TEST_F(GifLossySearchTest, SerialSearchEdges) {
  GifTrialRunner t = trials();
  // A floor that already fits: no run, the floor file is the answer.
  FloorTrial floor = floor_at(t, 0, "-O2");
  LossyOutcome fits = search_best_lossy(t, "-O2", base, floor, 5.0);
  EXPECT_EQ(fits.lossy, 0);
  EXPECT_EQ(fits.path, floor.path);
  EXPECT_EQ(calls().size(), 1u);
  remove_search_temp(fits.path);

  // Out of reach even at 200: 200's file, unmet, the floor's gone.
  floor = floor_at(t, 0, "-O2");
  LossyOutcome missed = search_best_lossy(t, "-O2", base, floor, 0.1);
  EXPECT_EQ(missed.lossy, 200);
  EXPECT_FALSE(missed.met_target);
  EXPECT_FALSE(fs::exists(*floor.path));
  EXPECT_EQ(work_files().size(), 2u);
  remove_search_temp(missed.path);

  // The first run fails: the floor comes back, unmet.
  floor = floor_at(t, 0, "-O2");
  LossyOutcome failed = search_best_lossy(t, "-O2", base, floor, 1.0, 7);
  EXPECT_EQ(failed.lossy, 0);
  EXPECT_EQ(failed.path, floor.path);
  EXPECT_FALSE(failed.met_target);
  EXPECT_TRUE(has_log_line("[GIF] Réglage lossy=7... failed (code 1)"));
  EXPECT_TRUE(has_log_line("gifsicle: bad things"));
  remove_search_temp(failed.path);

  // No floor file: nothing at all.
  EXPECT_FALSE(search_best_lossy(t, "-O2", base, FloorTrial{0, std::nullopt, 0}, 1.0).path);
}

TEST_F(GifLossySearchTest, AnEmptyOutputIsAFailureNeverAMetTarget) {
  GifTrialRunner t = trials();
  TrialResult single = t.run_pass(base, 9, "-O2");
  EXPECT_FALSE(single.path);
  EXPECT_FALSE(single.size_mb);
  std::map<TrialKey, TrialResult> batch = t.run_batch(base, {{9, "-O2"}, {7, "-O2"}, {20, "-O2"}});
  const TrialKey empty{9, "-O2"}, failing{7, "-O2"}, good{20, "-O2"};
  EXPECT_FALSE(batch[empty].path);
  EXPECT_FALSE(batch[failing].path);
  ASSERT_TRUE(batch[good].path);
  EXPECT_TRUE(has_log_line("[GIF] Réglage lossy=9 (-O2) failed (code 0)"));
  EXPECT_TRUE(has_log_line("[GIF] Réglage lossy=7 (-O2) failed (code 1)"));
  EXPECT_TRUE(has_log_line("gifsicle: bad things"));
  EXPECT_EQ(work_files(), (std::set<std::string>{"vesk_base_x.gif", batch[good].path->filename().string()}));
  EXPECT_TRUE(engine->state().gif_trials.empty());
  // Every started command line was recorded.
  EXPECT_EQ(run_count(), 4u);
}

TEST_F(GifLossySearchTest, ABatchAfterACancelStartsNothing) {
  GifTrialRunner t = trials();
  engine->cancel_download();
  std::map<TrialKey, TrialResult> batch = t.run_batch(base, {{10, "-O2"}, {20, "-O2"}, {30, "-O2"}});
  EXPECT_EQ(batch.size(), 3u);
  for (const auto& [key, r] : batch) EXPECT_FALSE(r.path);
  EXPECT_EQ(work_files(), std::set<std::string>{"vesk_base_x.gif"});
  EXPECT_FALSE(t.run_pass(base, 10, "-O2").path);
  EXPECT_FALSE(fs::exists(dir / "bin" / "calls.log"));
  EXPECT_TRUE(t.run_batch(base, {}).empty());
}

TEST_F(GifLossySearchTest, ParallelSearchInTurnsWithACheaperLevel) {
  GifTrialRunner t = trials();
  FloorTrial floor = floor_at(t, 0, "-O3");
  LossyOutcome out = search_best_lossy_parallel(t, "-O3", base, floor, 1.0, 16, std::nullopt, {"-O1", "-O2"});
  ASSERT_TRUE(out.path && out.met_target);
  EXPECT_GE(*out.lossy, 28);
  EXPECT_LE(*out.lossy, 30);
  // "-O2" gives the floor's size, "-O1" 0.5 % more: both within 1 %, the
  // dearer of the two wins and the later turns run at it.
  EXPECT_EQ(out.level, "-O2");
  EXPECT_TRUE(
      has_log_line("[GIF] Niveau d'optimisation -O2 retenu au lieu de -O3 : taille identique (restructurage "
                   "sans perte : image strictement identique) pour les tours suivants"));
  // The first turn: five levels spread from 1 to 200 and the two probes at
  // the floor (a trial made useless may be stopped before it says a word);
  // the later turns run at "-O2".
  std::set<std::string> first_turn{"-O3 0", "-O3 1", "-O3 6", "-O3 16", "-O3 39", "-O3 90", "-O3 200", "-O1 0"};
  std::vector<std::string> c = calls();
  for (const std::string& call : c) EXPECT_TRUE(first_turn.count(call) || call.rfind("-O2 ", 0) == 0) << call;
  EXPECT_EQ(std::count(c.begin(), c.end(), "-O1 0"), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), "-O2 0"), 1);
  EXPECT_TRUE(has_line_like("[GIF]   Tour 1 : 8 essais en parallèle, ", "s")) << testing::PrintToString(log_lines());
  EXPECT_EQ(work_files(), (std::set<std::string>{"vesk_base_x.gif", out.path->filename().string()}));
}

TEST_F(GifLossySearchTest, ParallelProbesNeverExceedTheSlots) {
  GifTrialRunner t = trials();
  FloorTrial floor = floor_at(t, 0, "-O3");
  LossyOutcome out = search_best_lossy_parallel(t, "-O3", base, floor, 1.0, 3, std::nullopt, {"-O1", "-O2"});
  ASSERT_TRUE(out.met_target);
  EXPECT_EQ(out.level, "-O3");  // no room for the probes: dropped
  for (const std::string& call : calls()) EXPECT_EQ(call.rfind("-O3 ", 0), 0u) << call;
  EXPECT_TRUE(has_line_like("[GIF]   Tour 1 : 3 essais en parallèle, ", "s")) << testing::PrintToString(log_lines());
}

// The probes take their room from the first turn only: with seven slots
// and two probes the first turn measures five lossy levels beside them, and
// the later turns, which have no probes, six.
TEST_F(GifLossySearchTest, TheLaterTurnsGetBackThePointsTheProbesTook) {
  GifTrialRunner t = trials();
  FloorTrial floor = floor_at(t, 0, "-O3");
  LossyOutcome out = search_best_lossy_parallel(t, "-O3", base, floor, 1.0, 7, std::nullopt, {"-O1", "-O2"});
  ASSERT_TRUE(out.met_target);
  EXPECT_TRUE(has_line_like("[GIF]   Tour 1 : 7 essais en parallèle, ", "s")) << testing::PrintToString(log_lines());
  EXPECT_TRUE(has_line_like("[GIF]   Tour 2 : 6 essais en parallèle, ", "s")) << testing::PrintToString(log_lines());
}

TEST_F(GifLossySearchTest, ParallelMissEverywhereKeepsOnlyTwoHundred) {
  GifTrialRunner t = trials();
  FloorTrial floor = floor_at(t, 0, "-O2");
  LossyOutcome out = search_best_lossy_parallel(t, "-O2", base, floor, 0.1, 6);
  EXPECT_EQ(out.lossy, 200);
  EXPECT_FALSE(out.met_target);
  // One turn: 200 missed, nothing stronger to try.
  EXPECT_TRUE(has_line_like("[GIF]   Tour 1 : 6 essais en parallèle, ", "s")) << testing::PrintToString(log_lines());
  EXPECT_FALSE(has_line_like("[GIF]   Tour 2", ""));
  EXPECT_EQ(work_files(), (std::set<std::string>{"vesk_base_x.gif", out.path->filename().string()}));
}

TEST_F(GifLossySearchTest, WorkingLevelChosenByMeasurement) {
  GifTrialRunner t = trials();
  TrialResult ref = t.run_pass(base, 0, "-O3");
  WorkingLevel w = select_working_optimize(t, base, 0, "-O3", *ref.path, *ref.size_mb, 2.0);
  EXPECT_EQ(w.level, "-O2");
  EXPECT_FALSE(fs::exists(*ref.path));
  EXPECT_TRUE(fs::exists(*w.path));
  EXPECT_EQ(calls(), (std::vector<std::string>{"-O3 0", "-O2 0"}));  // -O1 never runs
  bool speed_line = false;
  for (const std::string& l : log_lines())
    speed_line |= l.rfind(
                      "[GIF] Niveau d'optimisation -O2 retenu au lieu de -O3 : taille identique (4.00MB vs "
                      "4.00MB) pour ",
                      0) == 0;
  EXPECT_TRUE(speed_line) << testing::PrintToString(log_lines());

  WorkingLevel same = select_working_optimize(t, base, 0, "-O1", *w.path, w.size_mb, 1.0);
  EXPECT_EQ(same.level, "-O1");
  EXPECT_EQ(same.path, w.path);
  EXPECT_EQ(calls().size(), 2u);
}

}  // namespace
}  // namespace vesk::gif

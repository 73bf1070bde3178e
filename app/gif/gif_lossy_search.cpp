/*
 * Looks for the lowest lossy level that fits a size target by running real passes and letting a
 * size model choose where the next ones go. Both searches store their measurements in a map by
 * lossy level, narrow a bracket between a level that misses and one that meets, and end a
 * completed search by keeping the chosen level's file alone. They rely on size falling as lossy
 * rises. The serial search keeps the optimisation level it is given, which select_working_optimize
 * can settle beforehand; the parallel one may change it after its first turn, from probes run
 * beside the lossy trials.
 */
#include "app/gif/gif_lossy_search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "app/core/number_text.h"
#include "app/gif/gif_size_model.h"

namespace vesk::gif {

namespace fs = std::filesystem;

namespace {

// Cheapest first: cheaper_levels depends on this order, as it stops at the requested entry.
constexpr const char* kLadder[] = {"-O1", "-O2", "-O3"};
// Factor between a first guess and the outermost levels tried around it, applied after the model
// offset is added.
constexpr double kFirstTurnSpread = 1.8;

// An unset path marks a failed pass. The searches read size_mb only after checking path, so a
// stored path must come with a size.
struct Measure {
  std::optional<fs::path> path;
  std::optional<double> size_mb;
};

std::string timing(double seconds, const std::optional<double>& size) {
  return fixed_decimal(seconds, 1) + "s -> " + (size ? fixed_decimal(*size, 2) + "MB" : std::string("échec"));
}

void log(GifTrialRunner& trials, const std::string& line) { trials.step_runner().jobs().js_append_log(line); }

bool cancelled(GifTrialRunner& trials) { return trials.step_runner().jobs().record().cancel_requested(); }

int nearest(double v) { return static_cast<int>(std::nearbyint(v)); }

// Every file of `essais` but the one at `keep`'s level.
void keep_only(std::map<int, Measure>& essais, std::optional<int> keep) {
  // With `keep` unset every file goes, as a cancelled search needs. The map entries themselves
  // stay, so pick can still read the kept one afterwards.
  for (auto& [level, m] : essais)
    if (!keep || level != *keep) remove_search_temp(m.path);
}

LossyOutcome pick(const std::map<int, Measure>& essais, int level, bool met, const std::string& opt_level) {
  auto it = essais.find(level);
  LossyOutcome out;
  out.lossy = level;
  out.met_target = met;
  out.level = opt_level;
  if (it != essais.end()) {
    out.path = it->second.path;
    out.size_mb = it->second.size_mb;
  }
  return out;
}

}  // namespace

std::string requested_level(const std::string& optimize) {
  for (const char* l : kLadder)
    if (optimize == l) return optimize;
  return "-O2";
}

std::vector<std::string> cheaper_levels(const std::string& optimize) {
  std::vector<std::string> out;
  std::string req = requested_level(optimize);
  for (const char* l : kLadder) {
    if (req == l) break;
    out.emplace_back(l);
  }
  return out;
}

// The reference must have been made from the same base at lossy_floor and the requested level, or
// the size comparison means nothing. One file survives: the winning probe's, or the reference's.
WorkingLevel select_working_optimize(GifTrialRunner& trials, const fs::path& base, int lossy_floor,
                                     const std::string& optimize, const fs::path& ref_path, double ref_size,
                                     double ref_seconds) {
  std::string requested = requested_level(optimize);
  std::vector<std::string> cheaper = cheaper_levels(optimize);
  WorkingLevel choice{requested, ref_path, ref_size};
  if (cheaper.empty()) return choice;
  double choice_seconds = ref_seconds;
  std::vector<fs::path> probed;
  // The nearest cheaper level first.
  std::reverse(cheaper.begin(), cheaper.end());
  // A failed or too large probe does not end the loop: for -O3, a rejected -O2 still leaves -O1 to
  // be tried.
  for (const std::string& level : cheaper) {
    TrialResult r = trials.run_pass(base, lossy_floor, level);
    if (!r.path) continue;
    probed.push_back(*r.path);
    log(trials,
        "[GIF]   Niveau " + level + " à lossy=" + std::to_string(lossy_floor) + " : " + timing(r.seconds, r.size_mb));
    // With a 10 MB reference, a cheaper level is accepted up to 10.1 MB.
    if (*r.size_mb <= ref_size * (1 + kGifOptimizeEquivalenceTolerance)) {
      choice = {level, r.path, *r.size_mb};
      choice_seconds = r.seconds;
      break;
    }
  }
  // When no probe won, choice.path is still the reference's, so all the probe files are removed
  // here.
  for (const fs::path& p : probed)
    if (p != choice.path) remove_search_temp(p);
  if (choice.level != requested) {
    remove_search_temp(ref_path);
    log(trials, "[GIF] Niveau d'optimisation " + choice.level + " retenu au lieu de " + requested +
                    " : taille identique (" + fixed_decimal(choice.size_mb, 2) + "MB vs " + fixed_decimal(ref_size, 2) +
                    "MB) pour " + fixed_decimal(ref_seconds / std::max(choice_seconds, 0.01), 1) +
                    "x moins de temps (restructurage sans perte : image strictement identique)");
  }
  return choice;
}

namespace {

// The serial search of one base GIF: its measurements (the floor first) and
// the bracket of a level that misses and one that meets the target.
class SerialSearch {
 public:
  // Level, base and floor are held by reference, so the caller's objects must outlive the search.
  // The floor is stored as the first measurement and therefore counts toward kGifMaxLossyTrials.
  SerialSearch(GifTrialRunner& trials, const std::string& level, const fs::path& base, const FloorTrial& floor,
               double target_mb)
      : trials_(trials), level_(level), base_(base), floor_(floor), target_(target_mb) {
    essais_[floor.lossy] = {floor.path, floor.size_mb};
  }

  LossyOutcome run(std::optional<int> first_guess) {
    if (!floor_.path) return LossyOutcome{{}, {}, {}, false, level_};
    // No lower level than the floor is considered, so a floor that fits is already the best
    // answer.
    if (floor_.size_mb <= target_) return finish(floor_.lossy, true);
    int second = first_level(first_guess);
    Measure m = trial(second);
    // The second pass failed, so the floor's file is returned although it misses the target.
    if (!m.path) return finish(floor_.lossy, false);
    if (*m.size_mb <= target_) {
      lo_ = {floor_.lossy, floor_.size_mb};
      hi_ = {second, *m.size_mb};
    } else {
      if (second >= kGifMaxLossy) return finish(kGifMaxLossy, false);
      if (std::optional<LossyOutcome> missed = bracket_from_miss(second, *m.size_mb)) return *missed;
    }
    narrow();
    // Every path to this point has set hi_ to a measured level that meets the target, which is why
    // success can be reported without another check.
    return finish(hi_.first, true);
  }

 private:
  // Without a guess, the step depends on how far the floor is from the target. From lossy 20 at 10
  // MB, a target of 8.5 MB tries 30, 6 MB tries 60 and 3 MB goes straight to 200.
  int first_level(std::optional<int> first_guess) const {
    int second = kGifMaxLossy;
    if (first_guess) {
      second = std::min(std::max(*first_guess, floor_.lossy + 1), kGifMaxLossy);
    } else {
      double ratio = floor_.size_mb > 0 ? target_ / floor_.size_mb : 0;
      if (ratio >= 0.8) second = std::min(floor_.lossy + 10, kGifMaxLossy);
      else if (ratio >= 0.5) second = std::min(floor_.lossy + 40, kGifMaxLossy);
    }
    // With a floor of 200 there is nothing above to try: trial(200) then returns the floor's
    // stored measurement, and run ends with a miss.
    return second <= floor_.lossy ? kGifMaxLossy : second;
  }

  // `second` missed: the level the line through the floor and it points at
  // (when the miss is small), else 200, bounds the answer from above. An
  // outcome when nothing meets the target.
  std::optional<LossyOutcome> bracket_from_miss(int second, double size_second) {
    std::optional<std::pair<int, double>> bound;
    // For a 5 MB target the line is trusted only while the second file is at most 10 MB; beyond
    // that the search goes directly to 200.
    if (size_second <= target_ * kGifExtrapolationMaxMiss) {
      std::optional<int> pred = extrapolated_lossy(floor_.lossy, floor_.size_mb, second, size_second, target_);
      // The prediction is worth a pass only strictly between the missed level and 200, since 200
      // is the fallback below anyway.
      if (pred && *pred > second && *pred < kGifMaxLossy) {
        Measure mp = trial(*pred);
        if (mp.path && *mp.size_mb <= target_) {
          bound = std::make_pair(*pred, *mp.size_mb);
        } else if (mp.path) {
          // A predicted level that misses still helps: it becomes the lower end of the bracket. At
          // worst the floor, the second level, this one and 200 use four of the five measurements,
          // leaving one for narrow.
          second = *pred;
          size_second = *mp.size_mb;
        }
      }
    }
    if (!bound) {
      Measure top = trial(kGifMaxLossy);
      // Without a file at 200, the highest level that missed is the best file available.
      if (!top.path) return finish(second, false);
      if (*top.size_mb > target_) return finish(kGifMaxLossy, false);
      bound = std::make_pair(kGifMaxLossy, *top.size_mb);
    }
    lo_ = {second, size_second};
    hi_ = *bound;
    return std::nullopt;
  }

  // Regula falsi in log space until the bracket is two levels wide, the
  // passing file is close under the target, or the trials run out.
  void narrow() {
    // The map also holds failed passes, so these use up the allowance too.
    while (static_cast<int>(essais_.size()) < kGifMaxLossyTrials) {
      // A bracket of 40 to 42 leaves only 41 untested, not worth a pass. For a 5 MB target, a
      // passing file of 4.85 MB or more is close enough.
      if (hi_.first - lo_.first <= 2 || hi_.second >= target_ * (1 - kGifLossyZoneTolerance)) return;
      int guess = interpolated_lossy_guess(lo_.first, lo_.second, hi_.first, hi_.second, target_);
      Measure m = trial(guess);
      // A failed pass gives no size to move either end with, so the search settles for the current
      // hi_.
      if (!m.path) return;
      (*m.size_mb <= target_ ? hi_ : lo_) = {guess, *m.size_mb};
    }
  }

  // Each level is run at most once: a stored result, even a failure, is returned without a new
  // pass.
  Measure trial(int lossy) {
    if (auto it = essais_.find(lossy); it != essais_.end()) return it->second;
    TrialResult r = trials_.run_pass(base_, lossy, level_);
    essais_[lossy] = {r.path, r.size_mb};
    log(trials_, "[GIF]   Essai lossy=" + std::to_string(lossy) + " : " + timing(r.seconds, r.size_mb));
    return essais_[lossy];
  }

  // Must be the last step of a search, since it removes the files of all the other levels.
  LossyOutcome finish(int chosen, bool met) {
    keep_only(essais_, chosen);
    return pick(essais_, chosen, met, level_);
  }

  GifTrialRunner& trials_;
  const std::string& level_;
  const fs::path& base_;
  const FloorTrial& floor_;
  double target_;
  std::map<int, Measure> essais_;
  // Level and size in MB of the bracket's ends: lo_ misses the target, hi_ meets it. Both are
  // placeholders until run or bracket_from_miss sets them, which must happen before narrow.
  std::pair<int, double> lo_{0, 0};
  std::pair<int, double> hi_{0, 0};
};

}  // namespace

LossyOutcome search_best_lossy(GifTrialRunner& trials, const std::string& level, const fs::path& base,
                               const FloorTrial& floor, double target_mb, std::optional<int> first_guess) {
  return SerialSearch(trials, level, base, floor, target_mb).run(first_guess);
}

// Returns `points` levels, the last being 200. Values are spaced evenly in the logarithm of level
// plus offset, so low levels are sampled more densely. They may repeat or fall out of range;
// turn_levels clamps and merges them.
std::vector<int> first_turn_levels(int lo, int points, std::optional<double> first_guess) {
  const double k = kGifLossyModelOffset;
  std::vector<int> out;
  if (first_guess && *first_guess != 0) {
    double c = std::min(std::max(*first_guess, static_cast<double>(lo + 1)), static_cast<double>(kGifMaxLossy));
    for (int i = 0; i <= points - 2; ++i) {
      // With six points, q takes -1, -0.5, 0, 0.5 and 1, so the guess itself is the middle level
      // and the ends lie a factor of 1.8 away.
      double q = -1 + 2.0 * i / std::max(1, points - 2);
      out.push_back(nearest(std::exp(std::log(c + k) + q * std::log(kFirstTurnSpread)) - k));
    }
  } else {
    double a = std::log(lo + 1 + k);
    double b = std::log(kGifMaxLossy + k);
    // With six points, the fractions run from 0 to 0.8 of the way from lo + 1 to 200; the 200
    // added below completes the scale.
    for (int i = 0; i <= points - 2; ++i) out.push_back(nearest(std::exp(a + (b - a) * i / (points - 1)) - k));
  }
  out.push_back(kGifMaxLossy);
  return out;
}

std::vector<int> bracket_turn_levels(int lo, double size_lo, int hi, double size_hi, double target_mb, int points) {
  const double k = kGifLossyModelOffset;
  std::vector<int> out{interpolated_lossy_guess(lo, size_lo, hi, size_hi, target_mb)};
  double a = std::log(lo + k);
  double b = std::log(hi + k);
  // Only interior points are produced: six points give fractions 1/6 to 5/6, five levels, which
  // with the model's guess make six. The ends are already measured.
  for (int i = 1; i <= points - 1; ++i) out.push_back(nearest(std::exp(a + (b - a) * i / points) - k));
  return out;
}

namespace {

// The parallel search of one base GIF: turns of trials side by side that
// bracket the answer, then narrow the bracket.
class ParallelSearch {
 public:
  ParallelSearch(GifTrialRunner& trials, const std::string& level, const fs::path& base, const FloorTrial& floor,
                 double target_mb)
      : trials_(trials), niveau_(level), base_(base), floor_(floor), target_(target_mb) {
    essais_[floor.lossy] = {floor.path, floor.size_mb};
  }

  // Each turn asks turn_levels where to measure, runs those levels as one batch, then records them
  // so the next turn sees a tighter bracket. An empty set of levels ends the search early.
  LossyOutcome run(int slots, std::optional<double> first_guess, std::vector<std::string> probes) {
    if (!floor_.path) return empty();
    if (floor_.size_mb <= target_) return LossyOutcome{floor_.lossy, floor_.size_mb, floor_.path, true, niveau_};
    int points = std::max(2, std::min(slots, kGifLossyPointsPerRound));
    // The first turn never starts more processes than the machine has room
    // for: probes keep at least three lossy points beside them, or go. The
    // later turns have no probes and measure their full number of points.
    size_t probe_room = static_cast<size_t>(std::max(0, slots - 3));
    if (probes.size() > probe_room) probes.resize(probe_room);
    // With 4 slots and two probes, one probe is kept and three lossy points run beside it. With 8
    // slots, both probes fit beside the full six points.
    int first_points = std::max(2, std::min(points, slots - static_cast<int>(probes.size())));

    for (int turn = 1; turn <= kGifMaxLossyRounds; ++turn) {
      std::set<int> levels = turn_levels(turn == 1 ? first_points : points, first_guess);
      if (levels.empty()) break;
      std::vector<TrialKey> jobs;
      jobs.reserve(levels.size() + probes.size());
      for (int l : levels) jobs.push_back({l, niveau_});
      if (turn == 1)
        for (const std::string& p : probes) jobs.push_back({floor_.lossy, p});
      std::map<TrialKey, TrialResult> results = trials_.run_batch(base_, jobs, useless_test(jobs));
      if (cancelled(trials_)) {
        // This batch has not been recorded yet, so its files are unknown to keep_only and need
        // removing separately. The floor's file goes as well.
        for (auto& [key, r] : results) remove_search_temp(r.path);
        keep_only(essais_, std::nullopt);
        return empty();
      }
      record(turn, jobs.size(), results);
      // Must follow record, which accepts only results made at niveau_. Changing the level first
      // would make it skip the lossy trials of this turn and lose their files.
      if (turn == 1) settle_level(probes, results);
    }
    auto [lo, hi] = bracket();
    // Without a level that meets the target, the highest one is the nearest miss. The map is never
    // empty here, since the constructor stored the floor.
    int chosen = hi ? *hi : essais_.count(kGifMaxLossy) ? kGifMaxLossy : essais_.rbegin()->first;
    keep_only(essais_, chosen);
    return pick(essais_, chosen, hi.has_value(), niveau_);
  }

 private:
  LossyOutcome empty() const { return LossyOutcome{{}, {}, {}, false, niveau_}; }

  // hi: the smallest level met; lo: the largest missed below it (the floor
  // when none). Failed trials are never bounds.
  std::pair<int, std::optional<int>> bracket() const {
    std::optional<int> hi;
    for (const auto& [l, m] : essais_)
      if (m.path && *m.size_mb <= target_) {
        hi = l;
        break;
      }
    // Misses at 20 and 60 with a hit at 90 give 60 and 90. A miss at 120 would be ignored, so lo
    // stays below hi.
    int lo = floor_.lossy;
    for (const auto& [l, m] : essais_)
      if (m.path && *m.size_mb > target_ && (!hi || l < *hi)) lo = std::max(lo, l);
    return {lo, hi};
  }

  // The new levels of the next turn; none when the search is done.
  std::set<int> turn_levels(int points, std::optional<double> first_guess) {
    auto [lo, hi] = bracket();
    std::vector<int> raw;
    int upper = kGifMaxLossy;
    if (!hi) {
      // The strongest level has been measured and nothing met the target, so another turn could
      // not help.
      if (essais_.count(kGifMaxLossy)) return {};
      raw = first_turn_levels(lo, points, first_guess);
    } else {
      double size_hi = *essais_[*hi].size_mb;
      if (*hi - lo <= 2 || size_hi >= target_ * (1 - kGifLossyZoneTolerance)) return {};
      // Both ends have a size: hi passed the check in bracket, and lo is either the floor or a
      // measured miss.
      raw = bracket_turn_levels(lo, *essais_[lo].size_mb, *hi, size_hi, target_, points);
      upper = *hi - 1;
    }
    std::set<int> levels;
    for (int l : raw) {
      // Keeps proposals strictly inside the bracket: between 40 and 80, a raw 95 becomes 79 and a
      // raw 40 becomes 41. The set merges duplicates, and levels already measured, failures
      // included, are not run again.
      int v = std::min(std::max(l, lo + 1), upper);
      if (!essais_.count(v)) levels.insert(v);
    }
    return levels;
  }

  // A finished trial at the search's level makes useless the running ones
  // on the wrong side of it: below it when it missed, above when it met.
  GifTrialRunner::UselessTest useless_test(const std::vector<TrialKey>& jobs) const {
    // The lambda holds copies, so it depends on neither the search object nor the job list. For a
    // 5 MB target, level 60 ending at 6 MB makes 20 and 40 useless; ending at 4 MB it makes 90 and
    // 200 useless.
    return [jobs, bound = niveau_, target = target_](const TrialKey& done, double size) {
      std::vector<TrialKey> out;
      if (done.level != bound) return out;
      for (const TrialKey& j : jobs)
        if (j.level == bound && (size > target ? j.lossy < done.lossy : j.lossy > done.lossy)) out.push_back(j);
      return out;
    };
  }

  void record(int turn, size_t jobs, const std::map<TrialKey, TrialResult>& results) {
    double longest = 0;
    // The trials run side by side, so the longest one stands for the duration of the turn.
    for (const auto& [key, r] : results) longest = std::max(longest, r.seconds);
    log(trials_, "[GIF]   Tour " + std::to_string(turn) + " : " + std::to_string(jobs) + " essais en parallèle, " +
                     fixed_decimal(longest, 1) + "s");
    for (const auto& [key, r] : results) {
      // A probe shares the floor's lossy value, so storing it would overwrite the floor's
      // measurement and lose track of its file.
      if (key.level != niveau_) continue;
      // A stopped trial has no measurement to store; leaving it out keeps it from being taken for
      // a failed level.
      if (r.stopped) {
        log(trials_, "[GIF]   Arrêt lossy=" + std::to_string(key.lossy) + " : inutile (réponse déjà encadrée)");
        continue;
      }
      essais_[key.lossy] = {r.path, r.size_mb};
      log(trials_, "[GIF]   Essai lossy=" + std::to_string(key.lossy) + " : " + timing(r.seconds, r.size_mb));
    }
  }

  // A probed level within 1 % of the floor's size becomes the search's (the
  // last such in the order given); the probes' files go.
  void settle_level(const std::vector<std::string>& probes, std::map<TrialKey, TrialResult>& results) {
    std::string chosen = niveau_;
    for (const std::string& p : probes) {
      const TrialResult& r = results[TrialKey{floor_.lossy, p}];
      if (!r.path) continue;
      log(trials_,
          "[GIF]   Niveau " + p + " à lossy=" + std::to_string(floor_.lossy) + " : " + timing(r.seconds, r.size_mb));
      if (*r.size_mb <= floor_.size_mb * (1 + kGifOptimizeEquivalenceTolerance)) chosen = p;
      // Even a winning probe's file is dropped, as the floor's own file already stands for that
      // lossy level. Only the level's name is carried on.
      remove_search_temp(r.path);
    }
    if (chosen == niveau_) return;
    std::string line = "[GIF] Niveau d'optimisation " + chosen;
    line += " retenu au lieu de " + niveau_;
    line += " : taille identique (restructurage sans perte : image strictement identique) pour les tours suivants";
    log(trials_, line);
    niveau_ = chosen;
  }

  GifTrialRunner& trials_;
  // A copy, not a reference, because settle_level replaces it after the first turn.
  std::string niveau_;
  const fs::path& base_;
  const FloorTrial& floor_;
  double target_;
  std::map<int, Measure> essais_;
};

}  // namespace

LossyOutcome search_best_lossy_parallel(GifTrialRunner& trials, const std::string& level, const fs::path& base,
                                        const FloorTrial& floor, double target_mb, int slots,
                                        std::optional<double> first_guess, std::vector<std::string> probe_levels) {
  return ParallelSearch(trials, level, base, floor, target_mb).run(slots, first_guess, std::move(probe_levels));
}

}  // namespace vesk::gif

#include "app/gif/gif_lossy_search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "app/core/number_text.h"
#include "app/gif/gif_size_model.h"

namespace vesk::gif {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLadder[] = {"-O1", "-O2", "-O3"};
constexpr double kFirstTurnSpread = 1.8;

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

WorkingLevel select_working_optimize(GifTrialRunner& trials, const fs::path& base, int lossy_floor,
                                     const std::string& optimize, const fs::path& ref_path, double ref_size,
                                     double ref_seconds) {
  std::string requested = requested_level(optimize);
  std::vector<std::string> cheaper = cheaper_levels(optimize);
  WorkingLevel choice{requested, ref_path, ref_size};
  if (cheaper.empty()) return choice;
  double choice_seconds = ref_seconds;
  std::vector<fs::path> probed;
  for (auto it = cheaper.rbegin(); it != cheaper.rend(); ++it) {
    TrialResult r = trials.run_pass(base, lossy_floor, *it);
    if (!r.path) continue;
    probed.push_back(*r.path);
    log(trials,
        "[GIF]   Niveau " + *it + " à lossy=" + std::to_string(lossy_floor) + " : " + timing(r.seconds, r.size_mb));
    if (*r.size_mb <= ref_size * (1 + kGifOptimizeEquivalenceTolerance)) {
      choice = {*it, r.path, *r.size_mb};
      choice_seconds = r.seconds;
      break;
    }
  }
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

LossyOutcome search_best_lossy(GifTrialRunner& trials, const std::string& level, const fs::path& base,
                               const FloorTrial& floor, double target_mb, std::optional<int> first_guess) {
  std::map<int, Measure> essais;
  if (!floor.path) return LossyOutcome{{}, {}, {}, false, level};
  essais[floor.lossy] = {floor.path, floor.size_mb};
  auto finish = [&](int chosen, bool met) {
    keep_only(essais, chosen);
    return pick(essais, chosen, met, level);
  };
  auto trial = [&](int lossy) -> Measure {
    if (auto it = essais.find(lossy); it != essais.end()) return it->second;
    TrialResult r = trials.run_pass(base, lossy, level);
    essais[lossy] = {r.path, r.size_mb};
    log(trials, "[GIF]   Essai lossy=" + std::to_string(lossy) + " : " + timing(r.seconds, r.size_mb));
    return essais[lossy];
  };

  if (floor.size_mb <= target_mb) return finish(floor.lossy, true);
  int second = 0;
  if (first_guess) {
    second = std::min(std::max(*first_guess, floor.lossy + 1), kGifMaxLossy);
  } else {
    double ratio = floor.size_mb > 0 ? target_mb / floor.size_mb : 0;
    if (ratio >= 0.8) second = std::min(floor.lossy + 10, kGifMaxLossy);
    else if (ratio >= 0.5) second = std::min(floor.lossy + 40, kGifMaxLossy);
    else second = kGifMaxLossy;
  }
  if (second <= floor.lossy) second = kGifMaxLossy;

  Measure m2 = trial(second);
  if (!m2.path) return finish(floor.lossy, false);
  int lo = 0;
  int hi = 0;
  double size_lo = 0;
  double size_hi = 0;
  if (*m2.size_mb <= target_mb) {
    lo = floor.lossy;
    size_lo = floor.size_mb;
    hi = second;
    size_hi = *m2.size_mb;
  } else {
    if (second >= kGifMaxLossy) return finish(kGifMaxLossy, false);
    double size_second = *m2.size_mb;
    std::optional<std::pair<int, double>> bound;
    if (size_second <= target_mb * kGifExtrapolationMaxMiss) {
      std::optional<int> pred = extrapolated_lossy(floor.lossy, floor.size_mb, second, size_second, target_mb);
      if (pred && *pred > second && *pred < kGifMaxLossy) {
        Measure mp = trial(*pred);
        if (mp.path && *mp.size_mb <= target_mb) {
          bound = std::make_pair(*pred, *mp.size_mb);
        } else if (mp.path) {
          second = *pred;
          size_second = *mp.size_mb;
        }
      }
    }
    if (!bound) {
      Measure top = trial(kGifMaxLossy);
      if (!top.path) return finish(second, false);
      if (*top.size_mb > target_mb) return finish(kGifMaxLossy, false);
      bound = std::make_pair(kGifMaxLossy, *top.size_mb);
    }
    lo = second;
    size_lo = size_second;
    std::tie(hi, size_hi) = *bound;
  }

  int best = hi;
  while (static_cast<int>(essais.size()) < kGifMaxLossyTrials) {
    if (hi - lo <= 2 || size_hi >= target_mb * (1 - kGifLossyZoneTolerance)) break;
    int guess = interpolated_lossy_guess(lo, size_lo, hi, size_hi, target_mb);
    Measure mg = trial(guess);
    if (!mg.path) break;
    if (*mg.size_mb <= target_mb) {
      hi = best = guess;
      size_hi = *mg.size_mb;
    } else {
      lo = guess;
      size_lo = *mg.size_mb;
    }
  }
  return finish(best, true);
}

std::vector<int> first_turn_levels(int lo, int points, std::optional<double> first_guess) {
  const double k = kGifLossyModelOffset;
  std::vector<int> out;
  if (first_guess && *first_guess != 0) {
    double c = std::min(std::max(*first_guess, static_cast<double>(lo + 1)), static_cast<double>(kGifMaxLossy));
    for (int i = 0; i <= points - 2; ++i) {
      double q = -1 + 2.0 * i / std::max(1, points - 2);
      out.push_back(nearest(std::exp(std::log(c + k) + q * std::log(kFirstTurnSpread)) - k));
    }
  } else {
    double a = std::log(lo + 1 + k);
    double b = std::log(kGifMaxLossy + k);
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
  for (int i = 1; i <= points - 1; ++i) out.push_back(nearest(std::exp(a + (b - a) * i / points) - k));
  return out;
}

LossyOutcome search_best_lossy_parallel(GifTrialRunner& trials, const std::string& level, const fs::path& base,
                                        const FloorTrial& floor, double target_mb, int slots,
                                        std::optional<double> first_guess, std::vector<std::string> probe_levels) {
  std::string niveau = level;
  if (!floor.path) return LossyOutcome{{}, {}, {}, false, niveau};
  if (floor.size_mb <= target_mb) return LossyOutcome{floor.lossy, floor.size_mb, floor.path, true, niveau};
  int points = std::max(2, std::min(slots, kGifLossyPointsPerRound));
  // The first turn never starts more processes than the machine has room
  // for: probes keep at least three lossy points beside them, or go.
  size_t probe_room = static_cast<size_t>(std::max(0, slots - 3));
  if (probe_levels.size() > probe_room) probe_levels.resize(probe_room);
  points = std::max(2, std::min(points, slots - static_cast<int>(probe_levels.size())));

  std::map<int, Measure> essais;
  essais[floor.lossy] = {floor.path, floor.size_mb};
  auto bracket = [&]() {
    std::optional<int> hi;
    for (const auto& [l, m] : essais)
      if (m.path && m.size_mb && *m.size_mb <= target_mb) {
        hi = l;
        break;
      }
    int lo = floor.lossy;
    for (const auto& [l, m] : essais)
      if (m.path && m.size_mb && *m.size_mb > target_mb && (!hi || l < *hi)) lo = std::max(lo, l);
    return std::make_pair(lo, hi);
  };

  for (int turn = 1; turn <= kGifMaxLossyRounds; ++turn) {
    auto [lo, hi] = bracket();
    std::vector<int> raw;
    int upper = kGifMaxLossy;
    if (!hi) {
      if (essais.count(kGifMaxLossy)) break;
      raw = first_turn_levels(lo, points, first_guess);
    } else {
      double size_hi = *essais[*hi].size_mb;
      if (*hi - lo <= 2 || size_hi >= target_mb * (1 - kGifLossyZoneTolerance)) break;
      raw = bracket_turn_levels(lo, *essais[lo].size_mb, *hi, size_hi, target_mb, points);
      upper = *hi - 1;
    }
    std::set<int> levels;
    for (int l : raw) {
      int v = std::min(std::max(l, lo + 1), upper);
      if (!essais.count(v)) levels.insert(v);
    }
    if (levels.empty()) break;

    std::vector<TrialKey> jobs;
    for (int l : levels) jobs.push_back({l, niveau});
    if (turn == 1)
      for (const std::string& p : probe_levels) jobs.push_back({floor.lossy, p});
    const std::string bound_level = niveau;
    auto useless = [jobs, bound_level, target_mb](const TrialKey& done, double size) {
      std::vector<TrialKey> out;
      if (done.level != bound_level) return out;
      for (const TrialKey& j : jobs)
        if (j.level == bound_level && (size > target_mb ? j.lossy < done.lossy : j.lossy > done.lossy))
          out.push_back(j);
      return out;
    };
    std::map<TrialKey, TrialResult> results = trials.run_batch(base, jobs, useless);

    if (cancelled(trials)) {
      for (auto& [key, r] : results) remove_search_temp(r.path);
      keep_only(essais, std::nullopt);
      return LossyOutcome{{}, {}, {}, false, niveau};
    }
    double longest = 0;
    for (const auto& [key, r] : results) longest = std::max(longest, r.seconds);
    log(trials, "[GIF]   Tour " + std::to_string(turn) + " : " + std::to_string(jobs.size()) +
                    " essais en parallèle, " + fixed_decimal(longest, 1) + "s");
    for (const auto& [key, r] : results) {
      if (key.level != niveau) continue;
      if (r.stopped) {
        log(trials, "[GIF]   Arrêt lossy=" + std::to_string(key.lossy) + " : inutile (réponse déjà encadrée)");
        continue;
      }
      essais[key.lossy] = {r.path, r.size_mb};
      log(trials, "[GIF]   Essai lossy=" + std::to_string(key.lossy) + " : " + timing(r.seconds, r.size_mb));
    }
    if (turn == 1 && !probe_levels.empty()) {
      std::string chosen = niveau;
      for (const std::string& p : probe_levels) {
        const TrialResult& r = results[TrialKey{floor.lossy, p}];
        if (!r.path) continue;
        log(trials,
            "[GIF]   Niveau " + p + " à lossy=" + std::to_string(floor.lossy) + " : " + timing(r.seconds, r.size_mb));
        if (*r.size_mb <= floor.size_mb * (1 + kGifOptimizeEquivalenceTolerance)) chosen = p;
        remove_search_temp(r.path);
      }
      if (chosen != niveau) {
        log(trials, "[GIF] Niveau d'optimisation " + chosen + " retenu au lieu de " + niveau +
                        " : taille identique (restructurage sans perte : image strictement identique) pour les "
                        "tours suivants");
        niveau = chosen;
      }
    }
  }

  auto [lo, hi] = bracket();
  if (!hi) {
    int top = essais.count(kGifMaxLossy) ? kGifMaxLossy : essais.rbegin()->first;
    keep_only(essais, top);
    return pick(essais, top, false, niveau);
  }
  keep_only(essais, *hi);
  return pick(essais, *hi, true, niveau);
}

}  // namespace vesk::gif

#pragma once
// The search for the smallest gifsicle lossy level (the best quality) whose
// output of one lossless base GIF fits a size target, decided only on real
// trials placed by the lossy model: one trial at a time, or in turns of
// trials side by side. The winning trial's file is the result; every other
// file of the search is removed before it returns. Also the choice, by
// measurement, of the cheapest optimisation level that gives the same size.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/gif/gif_trials.h"

namespace vesk::gif {

inline constexpr int kGifMaxLossy = 200;
inline constexpr int kGifMaxLossyTrials = 5;
inline constexpr int kGifLossyPointsPerRound = 6;
inline constexpr int kGifMaxLossyRounds = 3;
inline constexpr double kGifLossyZoneTolerance = 0.03;
inline constexpr double kGifExtrapolationMaxMiss = 2.0;
inline constexpr double kGifOptimizeEquivalenceTolerance = 0.01;

// A search's pick. No path: the search produced no file.
struct LossyOutcome {
  std::optional<int> lossy;
  std::optional<double> size_mb;
  std::optional<std::filesystem::path> path;
  bool met_target = false;
  std::string level;  // the optimisation level in force at the end
};

// The floor trial a search starts from (made at the floor level); the search
// owns its file from then on.
struct FloorTrial {
  int lossy = 0;
  std::optional<std::filesystem::path> path;
  double size_mb = 0;
};

// "-O1", "-O2" or "-O3" as asked; "-O2" for anything else.
std::string requested_level(const std::string& optimize);
// The levels cheaper than `optimize`'s, cheapest first.
std::vector<std::string> cheaper_levels(const std::string& optimize);

// The level to use from now on: a cheaper one whose output at the floor is
// within 1 % of the reference's, nearest first, else the requested one;
// with the output and size at that level (the reference's when unchanged;
// the reference file is removed when a cheaper level wins).
struct WorkingLevel {
  std::string level;
  std::optional<std::filesystem::path> path;
  double size_mb = 0;
};
WorkingLevel select_working_optimize(GifTrialRunner& trials, const std::filesystem::path& base, int lossy_floor,
                                     const std::string& optimize, const std::filesystem::path& ref_path,
                                     double ref_size, double ref_seconds);

// One trial at a time at `level`: at most kGifMaxLossyTrials measurements,
// the floor included.
LossyOutcome search_best_lossy(GifTrialRunner& trials, const std::string& level, const std::filesystem::path& base,
                               const FloorTrial& floor, double target_mb, std::optional<int> first_guess = {});

// Turns of up to kGifLossyPointsPerRound trials side by side (never more
// processes than `slots`), at most kGifMaxLossyRounds turns. `probe_levels`
// are measured at the floor in the first turn, as room allows; one within
// 1 % of the floor's size becomes the level of the rest of the search.
LossyOutcome search_best_lossy_parallel(GifTrialRunner& trials, const std::string& level,
                                        const std::filesystem::path& base, const FloorTrial& floor, double target_mb,
                                        int slots, std::optional<double> first_guess = {},
                                        std::vector<std::string> probe_levels = {});

// The levels of the first parallel turn (before merging and clamping), as
// the search places them: around a first guess, or spread from lo + 1 to 200.
std::vector<int> first_turn_levels(int lo, int points, std::optional<double> first_guess);
// The levels of a later turn inside the bracket, the model's guess first.
std::vector<int> bracket_turn_levels(int lo, double size_lo, int hi, double size_hi, double target_mb, int points);

}  // namespace vesk::gif

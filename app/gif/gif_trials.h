#pragma once
// gifsicle trials of the size search: one lossy level and one optimisation
// level applied to a lossless base GIF, written to a throwaway file whose
// size is the measurement. One trial runs as a step of the job; a batch runs
// several side by side, publishes every process to the job (pause, resume
// and cancel reach each), stops early those its caller declares useless and
// collects the results. Files are made in the conversion's private folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/gif/gif_step_runner.h"

namespace vesk::gif {

inline constexpr double kGifGifsicleMemoryFactor = 6.0;
inline constexpr double kGifGifsicleMemoryFixedMb = 64;

struct TrialKey {
  int lossy = 0;
  std::string level;  // "-O1", "-O2", "-O3" (empty: gifsicle's default)
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy misreads the defaulted comparison
  auto operator<=>(const TrialKey&) const = default;
};

struct TrialResult {
  std::optional<std::filesystem::path> path;  // none: failed, stopped or never started
  std::optional<double> size_mb;
  double seconds = 0;
  bool stopped = false;  // killed as useless by the batch
};

// An empty file "<dir>/<prefix>XXXXXX<suffix>" made exclusively (0600).
// Throws std::filesystem::filesystem_error.
std::filesystem::path create_search_temp(const std::filesystem::path& dir, const std::string& prefix,
                                         const std::string& suffix);
// Size in megabytes; none when the file cannot be measured.
std::optional<double> file_size_mb(const std::filesystem::path& path);
// Removes a temporary file if there is one; never throws.
void remove_search_temp(const std::optional<std::filesystem::path>& path);

// How many trials of a base GIF of `base_bytes` may run at once: one per
// processor, capped by 70 % of the available memory at six times the base
// plus 64 MiB each; 1 when either figure is missing.
int parallel_slots(std::optional<std::uintmax_t> base_bytes, std::optional<unsigned long long> available_memory,
                   unsigned processors);

class GifTrialRunner {
 public:
  GifTrialRunner(GifStepRunner& run, std::filesystem::path temp_dir, std::string gifsicle_path)
      : run_(run), temp_dir_(std::move(temp_dir)), gifsicle_(std::move(gifsicle_path)) {}

  // The keys a finished trial (key, size) makes useless among the batch's.
  using UselessTest = std::function<std::vector<TrialKey>(const TrialKey&, double)>;

  // One trial as the job's step. A failure (non-zero exit, no output or an
  // empty one, a cancel) has no path and no size; its file is gone.
  TrialResult run_pass(const std::filesystem::path& base, int lossy, const std::string& level);
  // Every key of `jobs` with its result (at most one key: run_pass). A
  // successful trial's file stays for the caller; every other file is gone.
  std::map<TrialKey, TrialResult> run_batch(const std::filesystem::path& base, const std::vector<TrialKey>& jobs,
                                            const UselessTest& useless = {});
  // parallel_slots of this machine for `base`.
  int slots_for(const std::filesystem::path& base) const;

  std::vector<std::string> argv(const std::filesystem::path& base, int lossy, const std::string& level,
                                const std::filesystem::path& out) const;
  GifStepRunner& step_runner() { return run_; }
  const std::filesystem::path& temp_dir() const { return temp_dir_; }
  // gifsicle processes started so far.
  int trials_started() const { return started_; }

  // A started trial of a batch.
  struct Launched {
    TrialKey key;
    jobs::ProcHandle process;
    std::filesystem::path output;
    std::chrono::steady_clock::time_point start;
    std::string output_text;  // what gifsicle said, read as it comes
    std::optional<int> exit_code;
    double seconds = 0;
    bool killed = false;  // stopped as useless
  };

 private:
  // Starts the trials in order while the job is not cancelled.
  std::vector<Launched> start_batch(const std::filesystem::path& base, const std::vector<TrialKey>& jobs);
  // Polls until every trial has exited, killing all on a cancel and those
  // `useless` names after each success.
  void wait_batch(std::vector<Launched>& launched, const UselessTest& useless);
  void stop_useless(std::vector<Launched>& launched, const Launched& done, const UselessTest& useless);
  // The trial's result; its file removed unless it succeeded, its failure
  // logged with gifsicle's last lines unless the job was cancelled.
  TrialResult collect(Launched& t);

  bool cancelled() const { return run_.jobs().record().cancel_requested(); }

  GifStepRunner& run_;
  std::filesystem::path temp_dir_;
  std::string gifsicle_;
  int started_ = 0;
};

}  // namespace vesk::gif

/*
 * Runs gifsicle on a base GIF at given lossy and optimisation levels and measures the files it
 * writes. A lone trial goes through the step runner; several are started together, published to
 * the job, polled until all have exited, then collected. Output files are created before gifsicle
 * starts, so a failed, stopped or cancelled trial leaves one to remove. A successful file passes
 * to the caller along with its size.
 */
#include "app/gif/gif_trials.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <deque>
#include <set>
#include <system_error>
#include <thread>

#include "app/core/unicode_text.h"
#include "platform/process.h"

namespace vesk::gif {

namespace fs = std::filesystem;

namespace {

constexpr double kMb = 1048576.0;
constexpr size_t kTailLines = 8;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads until the pipe is empty or closed. The descriptor must be non-blocking, as start_batch
// makes it, or one quiet trial would hold up the polling of the others.
void drain(GifTrialRunner::Launched& t) {
  int fd = t.process->stdout_fd();
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      t.output_text.append(buf, static_cast<size_t>(n));
      // Only the end is ever shown.
      if (t.output_text.size() > 65536) t.output_text.erase(0, t.output_text.size() - 16384);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The trim in drain can cut a UTF-8 character in two, so broken bytes are replaced before the text
// is split into lines.
std::deque<std::string> last_lines(const std::string& text) {
  std::deque<std::string> out;
  for (const std::string& line : split_lines_unicode(utf8_with_replacement(text))) {
    out.push_back(line);
    if (out.size() > kTailLines) out.pop_front();
  }
  return out;
}

// Empties the job's list of parallel trials however a batch ends.
struct TrialsPublished {
  jobs::JobEngine& jobs;
  // Being a destructor, this also runs when the wait throws, so the job is not left listing trials
  // of a batch that is over.
  ~TrialsPublished() {
    try {
      jobs.set_gif_trials({});
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
    }
  }
};

}  // namespace

fs::path create_search_temp(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  std::string pattern = (dir / (prefix + "XXXXXX" + suffix)).string();
  // mkstemps fills in the X's inside the string itself, and the suffix length tells it where they
  // end. The returned path is therefore read from the modified pattern.
  int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd < 0)
    throw fs::filesystem_error("cannot create a temporary file", fs::path(pattern),
                               std::error_code(errno, std::generic_category()));
  ::close(fd);
  return fs::path(pattern);
}

std::optional<double> file_size_mb(const fs::path& path) {
  std::error_code ec;
  auto bytes = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<double>(bytes) / kMb;
}

void remove_search_temp(const std::optional<fs::path>& path) {
  if (!path || path->empty()) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

int parallel_slots(std::optional<std::uintmax_t> base_bytes, std::optional<unsigned long long> available_memory,
                   unsigned processors) {
  long long by_memory = 1;
  if (base_bytes && available_memory) {
    // A 100 MiB base needs 6 x 100 + 64 = 664 MiB per trial. With 4096 MiB available, 70 % is
    // about 2867 MiB, which holds 4 trials; 8 processors then give 4 slots and 2 processors give
    // 2.
    double need = static_cast<double>(*base_bytes) * kGifGifsicleMemoryFactor + kGifGifsicleMemoryFixedMb * kMb;
    by_memory = static_cast<long long>(std::floor(0.7 * static_cast<double>(*available_memory) / need));
  }
  long long cpus = processors > 0 ? processors : 1;
  return static_cast<int>(std::max(1LL, std::min(cpus, by_memory)));
}

int GifTrialRunner::slots_for(const fs::path& base) const {
  std::error_code ec;
  std::optional<std::uintmax_t> bytes;
  if (auto b = fs::file_size(base, ec); !ec) bytes = b;
  return parallel_slots(bytes, process::available_memory_bytes(), process::processor_count());
}

std::vector<std::string> GifTrialRunner::argv(const fs::path& base, int lossy, const std::string& level,
                                              const fs::path& out) const {
  std::vector<std::string> a{gifsicle_};
  if (!level.empty()) a.push_back(level);
  a.insert(a.end(), {"--lossy=" + std::to_string(lossy), base.string(), "-o", out.string()});
  return a;
}

TrialResult GifTrialRunner::run_pass(const fs::path& base, int lossy, const std::string& level) {
  fs::path out = create_search_temp(temp_dir_, "vesk_trial_", ".gif");
  GifStep step;
  step.argv = argv(base, lossy, level, out);
  step.name = "Réglage lossy=" + std::to_string(lossy) + "...";
  step.silent = true;
  step.range = {90, 97};
  auto start = std::chrono::steady_clock::now();
  // A cancelled job makes the step return without spawning anything, so such a trial is not
  // counted.
  if (!cancelled()) ++started_;
  int code = run_.run(step);
  TrialResult r;
  r.seconds = seconds_since(start);
  // The size is read only after a clean exit, so a partial file left by a kill or an error is
  // never taken for a measurement.
  std::optional<double> size = code == 0 ? file_size_mb(out) : std::nullopt;
  // An empty output is no GIF, whatever gifsicle's status.
  if (!size || *size <= 0) {
    remove_search_temp(out);
    return r;
  }
  r.path = out;
  r.size_mb = size;
  return r;
}

std::map<TrialKey, TrialResult> GifTrialRunner::run_batch(const fs::path& base, const std::vector<TrialKey>& jobs,
                                                          const UselessTest& useless) {
  std::map<TrialKey, TrialResult> results;
  if (jobs.size() <= 1) {
    if (!jobs.empty()) results[jobs[0]] = run_pass(base, jobs[0].lossy, jobs[0].level);
    return results;
  }
  // Seeding each key gives an empty result to those that a cancel keeps from starting, so the
  // caller finds every key it asked for.
  for (const TrialKey& key : jobs) results[key] = TrialResult{};
  std::vector<Launched> launched = start_batch(base, jobs);
  if (launched.empty()) return results;
  {
    jobs::JobEngine& engine = run_.jobs();
    TrialsPublished published{engine};
    std::vector<jobs::ProcHandle> siblings;
    // The first trial takes the job's main process slot below, so the sibling list starts at the
    // second.
    for (size_t i = 1; i < launched.size(); ++i) siblings.push_back(launched[i].process);
    engine.set_gif_trials(std::move(siblings));
    engine.set_proc(launched[0].process);
    wait_batch(launched, useless);
  }
  // The scope above has closed, so the job's trial list is already emptied when the files are
  // collected.
  for (Launched& t : launched) results[t.key] = collect(t);
  run_.jobs().call_react_callback("onProgress", {run_.scale()(97), "", ""});
  return results;
}

std::vector<GifTrialRunner::Launched> GifTrialRunner::start_batch(const fs::path& base,
                                                                  const std::vector<TrialKey>& jobs) {
  std::vector<Launched> launched;
  for (const TrialKey& key : jobs) {
    // Trials started before the cancel are still returned, and wait_batch kills and reaps them.
    if (cancelled()) break;
    Launched t;
    t.key = key;
    t.output = create_search_temp(temp_dir_, "vesk_trial_", ".gif");
    process::SpawnOptions spawn;
    spawn.argv = argv(base, key.lossy, key.level, t.output);
    spawn.stdout_mode = process::Output::Pipe;
    spawn.stderr_mode = process::Output::ToStdout;
    try {
      t.process = process::ChildProcess::spawn(spawn);
    } catch (...) {
      // This trial has not joined the list yet, so its file is removed apart from those of the
      // trials already started.
      remove_search_temp(t.output);
      for (Launched& l : launched) remove_search_temp(l.output);
      throw;  // the handles of those started kill and reap them
    }
    process::bind_to_app_lifetime(*t.process);
    // gifsicle's words are read as they come, so it never blocks on them.
    int fd = t.process->stdout_fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ++started_;
    if (run_.jobs().neighbours.record_run_command) run_.jobs().neighbours.record_run_command(spawn.argv);
    t.start = std::chrono::steady_clock::now();
    launched.push_back(std::move(t));
  }
  return launched;
}

// Each round handles a cancel first, then reads and polls every trial, and sleeps only while some
// are still running. After a cancel the loop keeps going until each killed process has been
// reaped.
void GifTrialRunner::wait_batch(std::vector<Launched>& launched, const UselessTest& useless) {
  size_t finished = 0;
  while (finished < launched.size()) {
    if (cancelled())
      for (Launched& t : launched)
        if (!t.exit_code) t.process->kill();
    for (Launched& t : launched) {
      drain(t);
      if (t.exit_code) continue;
      t.exit_code = t.process->poll();
      if (!t.exit_code) continue;
      // The second read picks up what gifsicle wrote between the first read and its exit, often
      // the error message itself.
      drain(t);
      t.seconds = seconds_since(t.start);
      ++finished;
      // A trial that was itself killed or that failed gives no size to judge the others by.
      if (useless && !t.killed && *t.exit_code == 0) stop_useless(launched, t, useless);
    }
    if (finished < launched.size()) std::this_thread::sleep_for(kPollInterval);
  }
}

void GifTrialRunner::stop_useless(std::vector<Launched>& launched, const Launched& done, const UselessTest& useless) {
  std::optional<double> size = file_size_mb(done.output);
  if (!size) return;
  std::vector<TrialKey> keys = useless(done.key, *size);
  std::set<TrialKey> doomed(keys.begin(), keys.end());
  // The caller may name trials that have already finished; they are skipped. One that exited since
  // its last poll is also left unmarked, so its result still counts.
  for (Launched& other : launched)
    if (!other.exit_code && doomed.count(other.key) && other.process->running()) {
      other.process->kill();
      other.killed = true;
    }
}

TrialResult GifTrialRunner::collect(Launched& t) {
  TrialResult r;
  r.seconds = t.seconds;
  std::optional<double> size = file_size_mb(t.output);
  // The kill mark is tested before the exit code, so a trial stopped as useless gives up its file
  // and is not logged as a failure.
  if (t.killed) {
    remove_search_temp(t.output);
    r.stopped = true;
  } else if (t.exit_code == 0 && size && *size > 0) {
    r.path = t.output;
    r.size_mb = size;
  } else {
    remove_search_temp(t.output);
    if (!cancelled()) {
      jobs::JobEngine& engine = run_.jobs();
      engine.js_append_log("[GIF] Réglage lossy=" + std::to_string(t.key.lossy) + " (" + t.key.level +
                           ") failed (code " + std::to_string(t.exit_code.value_or(-1)) + ")");
      for (const std::string& line : last_lines(t.output_text)) engine.js_append_log(line);
    }
  }
  return r;
}

}  // namespace vesk::gif

/*
 * Has mpv write the sound cached by an open engine to a file and gives that file to the caller's
 * reader. A request checks that the engine matches the link, polls until the cache reaches the
 * end, then claims the dump under the mutex of the engine's marks. The claim already stores a
 * failure, which a successful reading replaces. The dump is removed on every way out after the
 * claim.
 */
#include "app/player/link_waveform.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/core/ignore_error.h"
#include "app/core/private_temp.h"
#include "app/core/result.h"

namespace vesk::player {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Compares the engine itself, so the same link reopened on a new engine counts as a change.
bool is_current(const LinkWaveformTools& tools, const std::shared_ptr<VideoEngine>& engine) {
  return tools.current().engine == engine;
}

// mpv's cache state holds "eof": true once the sound is cached to its end.
bool cached_to_end(VideoEngine& engine) {
  std::string state = engine.text("demuxer-cache-state").value_or("");
  // Spaces go first so that the search matches whether or not one follows the colon.
  std::erase(state, ' ');
  return state.find("\"eof\":true") != std::string::npos;
}

// "onde_" and the 32 digits of a random version 4 UUID.
std::string dump_name() {
  std::string digits = random_hex_digits(32);
  digits[12] = '4';
  // The variant digit must be 8, 9, a or b: a random e is 14, 14 % 4 is 2, which picks a.
  digits[16] = "89ab"[std::stoi(digits.substr(16, 1), nullptr, 16) % 4];
  return "onde_" + digits + ".mkv";
}

// Four readings 50 ms apart with the same positive size, within 15 s.
bool settles(const fs::path& file) {
  const auto deadline = Clock::now() + 15s;
  std::intmax_t previous = -1;
  int stable = 0;
  while (stable < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    std::error_code ec;
    const auto size = static_cast<std::intmax_t>(fs::file_size(file, ec));
    const std::intmax_t now = ec ? -1 : size;
    // Sizes 0, 500, 900, 900, 900, 900 settle at the sixth reading. A failed reading counts as -1,
    // so a missing or empty file never settles.
    stable = now == previous && now > 0 ? stable + 1 : 0;
    previous = now;
  }
  return stable >= 3;
}

class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(fs::path file) : file_(std::move(file)) {}
  ~RemovedAtEnd() {
    std::error_code ec;
    fs::remove(file_, ec);
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  fs::path file_;
};

// The stored record, "Busy", or none when nothing was decided yet.
std::optional<Json> decided(VideoEngine::WaveformMarks& marks) {
  if (marks.result) return *marks.result;
  if (marks.started) return error_result("Busy");
  return std::nullopt;
}

}  // namespace

Json link_waveform(const std::string& source, int index, const LinkWaveformTools& tools) {
  CurrentEngine current = tools.current();
  std::shared_ptr<VideoEngine> engine = current.engine;
  if (!engine || !engine->is_open() || current.source != source || current.index != index)
    return error_result("Player not open on this link");
  VideoEngine::WaveformMarks& marks = engine->waveform;
  {
    // Not held during the wait below, so several requests may wait side by side; the second look
    // at the marks lets one through.
    std::lock_guard lock(marks.mutex);
    if (std::optional<Json> answer = decided(marks)) return *answer;
  }
  if (!engine->audio_only()) return error_result("Not an audio stream");
  const double duration = engine->number("duration").value_or(0.0);
  // A duration mpv does not know reads as 0 and gets this answer too; exactly 1800 s still passes.
  if (duration <= 0 || duration > kLinkWaveformMaxS) return error_result("Too long for a waveform");

  const auto start = Clock::now();
  while (!cached_to_end(*engine)) {
    // Giving up here leaves the marks untouched, so a later request can try again.
    if (!engine->is_open() || !is_current(tools, engine) || seconds_since(start) > tools.wait_s)
      return error_result("Audio not fully loaded");
    std::this_thread::sleep_for(100ms);
  }

  std::error_code ec;
  fs::create_directories(tools.cache_dir, ec);
  const fs::path dump = tools.cache_dir / dump_name();
  Json failed = error_result("Could not read the audio");
  {
    // Only one request ever asks an engine for a dump: a second one blocks it.
    std::lock_guard lock(marks.mutex);
    if (std::optional<Json> answer = decided(marks)) return *answer;
    marks.started = true;
    // Stored before the work starts, so the failure returns below need not store anything.
    marks.result = failed;
  }
  RemovedAtEnd removed(dump);
  try {
    char end[32];
    // One second past the end keeps the last of the sound in range: 212.34 becomes "213.340".
    std::snprintf(end, sizeof end, "%.3f", duration + 1.0);
    if (engine->command({"dump-cache", "0", end, dump.string()}) < 0) return failed;
    if (!settles(dump)) return failed;
    // Read without the mutex, which is taken again only to store the record.
    Json record = tools.file_waveform(dump);
    std::lock_guard lock(marks.mutex);
    marks.result = record;
    return record;
  } catch (const std::exception&) {
    ignore_error("the stored failure stands for this engine");
    return failed;
  }
}

}  // namespace vesk::player

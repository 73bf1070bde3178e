#include "app/telemetry/telemetry_session.h"

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>

#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/regex.h"
#include "app/core/threads.h"
#include "app/telemetry/crash_collection.h"
#include "app/telemetry/telemetry_packets.h"
#include "app/telemetry/telemetry_record.h"
#include "app/vesk_boot.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

// Wakes the heartbeat at once when the session ends; never destroyed.
struct Heartbeat {
  std::mutex mutex;
  std::condition_variable wake;
  std::chrono::milliseconds period = kTelemetryHeartbeat;
  std::uint64_t wakes = 0;  // counted, so a wake before the wait is not lost
};

Heartbeat& heartbeat() {
  static auto* h = new Heartbeat();
  return *h;
}

void wake_heartbeat() {
  Heartbeat& h = heartbeat();
  {
    std::lock_guard lock(h.mutex);
    ++h.wakes;
  }
  h.wake.notify_all();
}

// One marker writer at a time, so the file always holds one whole marker and
// no save lands after the end removed it. The record's lock is not held
// while the settings are read and the file written.
std::mutex& marker_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

void save_marker(const fs::path& data_dir, bool unless_ended) {
  std::lock_guard writer(marker_mutex());
  TelemetryRecord& r = telemetry_record();
  SessionFacts facts;
  Json head;
  {
    std::lock_guard lock(r.mutex);
    if (r.id.empty() || (unless_ended && r.ended)) return;
    r.saved = telemetry_now();
    facts = {r.id, r.started, r.counters};
    head = {{"session_id", r.id}, {"phase", r.phase}, {"log_offset", r.log_offset.value_or(0)}};
  }
  head["packet"] = telemetry_session_packet(facts, telemetry_settings(data_dir));
  write_json_file_safe(telemetry_dir(data_dir) / "session.json", head);
}

void save_quietly(const fs::path& data_dir) {
  try {
    save_marker(data_dir, true);
  } catch (...) {
    // The next save tries again; the previous marker stays meanwhile.
  }
}

void run_heartbeat(const fs::path& data_dir, const std::string& id) {
  Heartbeat& h = heartbeat();
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(h.mutex);
    seen = h.wakes;
  }
  TelemetryRecord& r = telemetry_record();
  auto over = [&] {
    std::lock_guard lock(r.mutex);
    return r.ended || r.id != id;
  };
  // The end is looked at before each sleep: an end that came before the
  // first one is seen there, a later one wakes the sleep through `wakes`.
  while (!over()) {
    {
      std::unique_lock lock(h.mutex);
      h.wake.wait_for(lock, h.period, [&] { return h.wakes != seen; });
      seen = h.wakes;
    }
    if (over()) return;
    save_quietly(data_dir);
  }
}

// Runs `job` on a daemon thread and waits at most `seconds` for it.
void run_bounded(const std::string& name, std::function<void()> job, double seconds) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  start_detached(name, [job = std::move(job), done] {
    try {
      job();
    } catch (...) {
      // Each job logs or swallows its own failures.
    }
    done->set_value();
  });
  finished.wait_for(std::chrono::duration<double>(seconds));
}

}  // namespace

void telemetry_save_marker(const fs::path& data_dir) { save_marker(data_dir, false); }

bool telemetry_start(const fs::path& data_dir, const std::string& home) {
  TelemetryRecord& r = telemetry_record();
  std::string id = random_uuid4();
  {
    std::lock_guard lock(r.mutex);
    r.id = id;
    r.started = telemetry_now();
    r.counters.clear();
    r.ended = false;
    r.phase = "starting";
    std::error_code ec;
    auto size = fs::file_size(data_dir / "app.log", ec);
    r.log_offset = ec ? 0 : size;
  }
  bool early = false;
  try {
    telemetry_install_id(data_dir);
    Json previous = read_json_file_safe(telemetry_dir(data_dir) / "session.json", nullptr);
    early = previous.is_object() && previous.value("phase", "") == "starting";
    telemetry_collect_crashes(data_dir, home);
    save_marker(data_dir, false);
  } catch (...) {
    app_log().warning("telemetry start: " + current_exception_message());
  }
  run_bounded(
      "telemetry-start-flush", [data_dir] { telemetry_safe_flush(data_dir); }, early ? kTelemetryEarlyFlushS : 0.0);
  start_detached("telemetry-heartbeat", [data_dir, id] { run_heartbeat(data_dir, id); });
  return early;
}

void telemetry_mark_ready(const fs::path& data_dir) {
  TelemetryRecord& r = telemetry_record();
  {
    std::lock_guard lock(r.mutex);
    if (r.id.empty() || r.ended || r.phase == "running") return;
    r.phase = "running";
  }
  save_quietly(data_dir);
}

bool telemetry_count(const fs::path& data_dir, const Json& key) {
  static const Regex kKey("[a-z0-9_.:-]{1,64}");
  if (!key.is_string()) return false;
  const std::string& name = key.get_ref<const std::string&>();
  if (!kKey.full_match(name)) return false;
  TelemetryRecord& r = telemetry_record();
  bool save = false;
  {
    std::lock_guard lock(r.mutex);
    if (r.id.empty()) return false;
    auto it = r.counters.find(name);
    if (it == r.counters.end()) {
      if (r.counters.size() >= kTelemetryMaxCounters) return false;
      it = r.counters.emplace(name, 0).first;
    }
    it->second = std::min(it->second + 1, kTelemetryCounterCap);
    save = !r.ended && telemetry_now() - r.saved > kTelemetryCountSaveS;
    if (save) r.saved = telemetry_now();  // one count saves; the others go on
  }
  if (save) save_quietly(data_dir);
  return true;
}

void telemetry_end(const fs::path& data_dir, bool flush, double timeout) {
  TelemetryRecord& r = telemetry_record();
  SessionFacts facts;
  {
    std::lock_guard lock(r.mutex);
    if (r.ended || r.id.empty()) return;
    r.ended = true;
    facts = {r.id, r.started, r.counters};
  }
  wake_heartbeat();
  try {
    std::lock_guard writer(marker_mutex());  // a save under way finishes first
    Json packet = telemetry_session_packet(facts, telemetry_settings(data_dir));
    if (!telemetry_queue(data_dir, "telemetry", packet) && telemetry_enabled(data_dir))
      throw std::runtime_error("the session packet could not be queued");
    fs::remove(telemetry_dir(data_dir) / "session.json");
    vesk_boot::close();
  } catch (...) {
    app_log().warning("telemetry end: " + current_exception_message());
  }
  if (flush)
    run_bounded(
        "telemetry-end-flush", [data_dir] { telemetry_safe_flush(data_dir); }, timeout);
}

void telemetry_mark_stopped(const fs::path& data_dir) {
  try {
    write_file_atomic(telemetry_dir(data_dir) / "stopped", "1");
  } catch (...) {
    // A read-only data folder: the next start reports the stop as an exit.
  }
}

void telemetry_crash_now(const fs::path& data_dir, const std::string& home, double limit) {
  run_bounded(
      "telemetry-crash-send",
      [data_dir, home] {
        TelemetryRecord& r = telemetry_record();
        bool need_id = false;
        bool mine = false;
        {
          std::lock_guard lock(r.mutex);
          need_id = r.install_id.empty();
          mine = !r.id.empty() && !r.ended;
          // Ended before the marker is consumed, so no save brings it back.
          if (mine) r.ended = true;
        }
        wake_heartbeat();
        if (need_id) telemetry_install_id(data_dir);
        {
          std::lock_guard writer(marker_mutex());
          telemetry_collect_crashes(data_dir, home, std::nullopt, mine);
        }
        telemetry_flush(data_dir);
      },
      limit);
}

std::string telemetry_phase() {
  TelemetryRecord& r = telemetry_record();
  std::lock_guard lock(r.mutex);
  return r.id.empty() ? std::string() : r.phase;
}

bool telemetry_ended() {
  TelemetryRecord& r = telemetry_record();
  std::lock_guard lock(r.mutex);
  return r.ended;
}

void telemetry_reset_for_tests(std::chrono::milliseconds period) {
  TelemetryRecord& r = telemetry_record();
  {
    std::lock_guard lock(r.mutex);
    if (!r.id.empty()) r.ended = true;  // a heartbeat still asleep returns
  }
  wake_heartbeat();
  {
    std::lock_guard lock(heartbeat().mutex);
    heartbeat().period = period;
  }
  std::lock_guard lock(r.mutex);
  r.id.clear();
  r.started = 0;
  r.counters.clear();
  r.ended = false;
  r.saved = 0;
  r.phase = "starting";
  r.log_offset.reset();
  r.install_id.clear();
}

}  // namespace vesk

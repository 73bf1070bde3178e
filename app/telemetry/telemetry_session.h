#pragma once
// This run's telemetry session. The marker telemetry/session.json in the data
// folder exists from the session's start until its clean end and holds the
// session's last saved packet, so a marker found at the next start means the
// run before did not end cleanly: that start queues the run's packet with
// clean_exit false and reports the exit (crash_collection.h). The marker is
// saved again by a heartbeat every minute and by a count once 30 s have
// passed since the last save.
//
// Every operation here is safe from any thread and never fails; the sending
// runs on daemon threads that are waited for only as long as the callers say.
#include <chrono>
#include <filesystem>
#include <string>

#include "app/core/json.h"

namespace vesk {

inline constexpr double kTelemetryEndTimeoutS = 4.0;
inline constexpr double kTelemetryEarlyFlushS = 5.0;
inline constexpr std::size_t kTelemetryMaxCounters = 500;
inline constexpr std::int64_t kTelemetryCounterCap = 1000000;
inline constexpr double kTelemetryCountSaveS = 30.0;
inline constexpr std::chrono::seconds kTelemetryHeartbeat{60};

// Starts the session: the previous run's leftovers are collected into the
// queue, this run's marker is written (phase "starting"), the queue is sent
// in the background and the heartbeat starts. True when the previous run
// died while starting, in which case the send was waited for (at most 5 s).
bool telemetry_start(const std::filesystem::path& data_dir, const std::string& home);

// The page is interactive: phase "running", marker saved again. Once per
// session; nothing before a start or after the end.
void telemetry_mark_ready(const std::filesystem::path& data_dir);

// One more of the usage counter `key` ([a-z0-9_.:-]{1,64}; at most 500 keys,
// each capped at 1000000). False when refused (a bad key, no session, too
// many keys).
bool telemetry_count(const std::filesystem::path& data_dir, const Json& key);

// Clean end: the final packet is queued, the marker removed, the crash guard
// closed, and (with `flush`) the queue sent, waiting at most `timeout`
// seconds. A second call, or a call before any start, does nothing. A
// failure is logged as a warning "telemetry end: <reason>"; when the final
// packet cannot be queued the marker stays, so the next start still sends it.
void telemetry_end(const std::filesystem::path& data_dir, bool flush = true, double timeout = kTelemetryEndTimeoutS);

// Another start is about to stop the running instance: that is no crash.
void telemetry_mark_stopped(const std::filesystem::path& data_dir);

// After a fatal failure whose block is in the crash log: collects and sends
// at once on a daemon thread, waiting at most `limit` seconds. The marker is
// consumed only when it is this process's live session.
void telemetry_crash_now(const std::filesystem::path& data_dir, const std::string& home,
                         double limit = kTelemetryEarlyFlushS);

// Writes the marker from the record now (the heartbeat's and the counts' save).
void telemetry_save_marker(const std::filesystem::path& data_dir);

// The session's phase ("" before any start) and whether it has ended.
std::string telemetry_phase();
bool telemetry_ended();

// Forgets the session (tests only); a heartbeat of `period` for the next start.
void telemetry_reset_for_tests(std::chrono::milliseconds heartbeat = kTelemetryHeartbeat);

}  // namespace vesk

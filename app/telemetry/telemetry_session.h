#pragma once
// This run's telemetry session. The marker telemetry/session.json in the data
// folder exists from the session's start until its clean end, so a marker
// found at the next start means the run before did not end cleanly (the
// crash guard turns that run's fault dumps into crash blocks only then).
//
// What is built so far is the session's life cycle and its marker; packets,
// their queue and sending come with the telemetry reports.
#include <filesystem>
#include <string>

namespace vesk {

inline constexpr double kTelemetryEndTimeoutS = 4.0;
inline constexpr double kTelemetryEarlyFlushS = 5.0;

// Starts the session: the previous run's marker and stop file are taken
// away and this run's marker is written with the phase "starting". Never
// fails. True when a send was waited for (never, so far).
bool telemetry_start(const std::filesystem::path& data_dir, const std::string& home);

// The page is interactive: phase "running", marker saved again. Once per
// session; nothing before a start or after the end; never fails.
void telemetry_mark_ready(const std::filesystem::path& data_dir);

// Clean end: the marker is removed and the crash guard closed (its fault
// dump deleted). A second call, or a call before any start, does nothing.
// A failure is logged as a warning "telemetry end: <reason>".
void telemetry_end(const std::filesystem::path& data_dir, bool flush = true, double timeout = kTelemetryEndTimeoutS);

// Another start is about to stop the running instance: that is no crash.
void telemetry_mark_stopped(const std::filesystem::path& data_dir);

// Sends the crash reports at once, waiting at most `limit` seconds.
void telemetry_crash_now(const std::filesystem::path& data_dir, const std::string& home,
                         double limit = kTelemetryEarlyFlushS);

// The session's phase ("" before any start) and whether it has ended.
std::string telemetry_phase();
bool telemetry_ended();

// Forgets the session (tests only).
void telemetry_reset_for_tests();

}  // namespace vesk

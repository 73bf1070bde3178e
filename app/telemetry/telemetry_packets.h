#pragma once
// The outgoing side of telemetry: the session packet, the machine facts of
// reports, and the queue folder telemetry/pending that every packet passes
// through: one file "<ms>-<8 hex>.json" per packet holding {"endpoint",
// "body"}, written atomically, sent oldest first by the flush.
//
// The queue is bounded (the newest kTelemetryPendingMax files within
// kTelemetryPendingMaxBytes); a file that cannot be read back is moved to
// telemetry/damaged, never sent. One flush runs at a time (in this process
// and between processes), so no packet goes out twice.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/core/json.h"
#include "app/telemetry/backend_service.h"

namespace vesk {

inline constexpr std::size_t kTelemetryPendingMax = 50;
inline constexpr std::uintmax_t kTelemetryPendingMaxBytes = 4u << 20;
inline constexpr std::size_t kTelemetryDamagedMax = 10;
inline constexpr std::size_t kTelemetryPrefsMax = 80;

// What a session packet is built from.
struct SessionFacts {
  std::string id;
  double started = 0;
  std::map<std::string, std::int64_t> counters;
};
// The facts of this process's session (throws before its start).
SessionFacts current_session_facts();

// {session_id, app_version, os, started_at, duration_s, clean_exit,
// counters, prefs}; `now` 0 is the current time.
Json telemetry_session_packet(const SessionFacts& facts, const Json& settings, bool clean_exit = true, double now = 0);

// Short tokens of the settings: snake_case keys, booleans, numbers as text,
// short plain texts as they are, other texts "custom"/"default"; secret keys
// and other values left out; at most 80 entries. Throws for settings that
// are neither null nor a map.
Json telemetry_prefs(const Json& settings);

// {arch, os_version, desktop, session}, each only when not empty.
Json telemetry_machine();

// The settings map of the data folder for the packets (empty when none).
Json telemetry_settings(const std::filesystem::path& data_dir);

// Queues one packet; false when it could not be written (after the JSON
// store's log line) or telemetry is off and the packet is not the user's own.
bool telemetry_queue(const std::filesystem::path& data_dir, const std::string& endpoint, const Json& body);

// Sends the queue oldest first; stops at the first offline or server-error
// answer. Returns the number of packets accepted (2xx).
int telemetry_flush(const std::filesystem::path& data_dir, const ServiceRequest& request = default_service_request());

// The same, never throwing: a failure is the warning "telemetry flush: <reason>".
void telemetry_safe_flush(const std::filesystem::path& data_dir,
                          const ServiceRequest& request = default_service_request()) noexcept;

}  // namespace vesk

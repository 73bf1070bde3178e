#pragma once
// What the telemetry pieces share: this process's session record, the
// telemetry folder of the data folder and the installation's anonymous id.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vesk {

// One session per process. Every field is read and written under `mutex`.
struct TelemetryRecord {
  std::mutex mutex;
  std::string id;      // "" until the session starts
  double started = 0;  // seconds since the epoch
  std::map<std::string, std::int64_t> counters;
  bool ended = false;
  double saved = 0;  // time of the last marker save
  std::string phase = "starting";
  std::optional<std::uintmax_t> log_offset;  // app.log's size at the start
  std::string install_id;                    // cached from telemetry/state.json
};

// The process's record; never destroyed (daemon threads reach it during exit).
TelemetryRecord& telemetry_record();

// <data_dir>/telemetry, created with its "pending" folder on every call
// (private folders). Throws when they cannot be made.
std::filesystem::path telemetry_dir(const std::filesystem::path& data_dir);
std::filesystem::path telemetry_pending_dir(const std::filesystem::path& data_dir);

// The installation id from telemetry/state.json, made and stored when that
// holds none (or an invalid one); nothing when anything fails.
std::optional<std::string> telemetry_install_id(const std::filesystem::path& data_dir);

// A random version-4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string random_uuid4();

// Seconds since the epoch, with fraction.
double telemetry_now();
// `seconds` as UTC "%Y-%m-%dT%H:%M:%SZ", the fraction dropped.
std::string telemetry_iso(double seconds);

// The user's choice "telemetryEnabled" of app_settings.json (on unless set
// to false). Off: no usage packet and no automatic crash report leaves the
// machine; problem reports the user sends still go.
bool telemetry_enabled(const std::filesystem::path& data_dir);

}  // namespace vesk

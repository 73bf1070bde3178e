#include "app/telemetry/telemetry_session.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <random>

#include "app/core/json.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/private_folders.h"
#include "app/core/threads.h"
#include "app/telemetry/crash_log.h"
#include "app/vesk_boot.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

struct Session {
  std::mutex mutex;
  std::string id;  // "" before the start
  std::string phase;
  std::uintmax_t log_offset = 0;
  std::string started;
  bool ended = false;
};

Session& session() {
  static auto* s = new Session();  // reached from threads that may outlive main
  return *s;
}

fs::path telemetry_dir(const fs::path& data_dir) {
  fs::path dir = data_dir / "telemetry";
  create_private_directories(dir);
  return dir;
}

std::string new_session_id() {
  std::random_device rd;
  std::uniform_int_distribution<int> hex(0, 15);
  std::string id;
  for (int i = 0; i < 32; ++i) id += "0123456789abcdef"[hex(rd)];
  return id;
}

std::string utc_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Caller holds the session's lock.
void save_marker_locked(const fs::path& data_dir, const Session& s) {
  Json packet = {
      {"session_id", s.id}, {"version", app_version().value_or("")}, {"started", s.started}, {"clean_exit", true}};
  Json marker = {{"session_id", s.id}, {"phase", s.phase}, {"log_offset", s.log_offset}, {"packet", packet}};
  write_json_file_safe(telemetry_dir(data_dir) / "session.json", marker);
}

}  // namespace

bool telemetry_start(const fs::path& data_dir, const std::string& /*home*/) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  try {
    fs::path dir = telemetry_dir(data_dir);
    // The run before left these for the crash collection; the crash guard has
    // turned its fault dumps into crash blocks already.
    fs::remove(dir / "session.json");
    fs::remove(dir / "stopped");
  } catch (...) {
    app_log().warning("Telemetry: cannot clear the last run's markers: " + current_exception_message());
  }
  s.id = new_session_id();
  s.phase = "starting";
  s.started = utc_now_text();
  s.ended = false;
  std::error_code ec;
  auto size = fs::file_size(data_dir / "app.log", ec);
  s.log_offset = ec ? 0 : size;
  try {
    save_marker_locked(data_dir, s);
  } catch (...) {
    app_log().warning("Telemetry: cannot write the session marker: " + current_exception_message());
  }
  return false;
}

void telemetry_mark_ready(const fs::path& data_dir) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (s.id.empty() || s.ended || s.phase == "running") return;
  s.phase = "running";
  try {
    save_marker_locked(data_dir, s);
  } catch (...) {
    app_log().warning("Telemetry: cannot write the session marker: " + current_exception_message());
  }
}

void telemetry_end(const fs::path& data_dir, bool /*flush*/, double /*timeout*/) {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  if (s.ended || s.id.empty()) return;
  s.ended = true;
  try {
    fs::remove(telemetry_dir(data_dir) / "session.json");
    vesk_boot::close();
  } catch (const std::exception& e) {
    app_log().warning(std::string("telemetry end: ") + e.what());
  }
}

void telemetry_mark_stopped(const fs::path& data_dir) {
  try {
    write_file_atomic(telemetry_dir(data_dir) / "stopped", "1");
  } catch (...) {
    app_log().warning("Telemetry: cannot mark the session stopped: " + current_exception_message());
  }
}

void telemetry_crash_now(const fs::path& /*data_dir*/, const std::string& /*home*/, double /*limit*/) {
  // No report queue yet: the crash block written by the caller is all there is.
}

std::string telemetry_phase() {
  std::lock_guard lock(session().mutex);
  return session().phase;
}

bool telemetry_ended() {
  std::lock_guard lock(session().mutex);
  return session().ended;
}

void telemetry_reset_for_tests() {
  Session& s = session();
  std::lock_guard lock(s.mutex);
  s.id.clear();
  s.phase.clear();
  s.started.clear();
  s.ended = false;
  s.log_offset = 0;
}

}  // namespace vesk

/*
 * Turns what an earlier run left on disk into queued packets. Under the lock of state.json, the
 * crash log's text past the recorded size is split into blocks and made into reports, and the new
 * size is saved. The session marker is judged after that, because an exit report is made only when
 * no crash block was found. The marker's own packet is queued first and the reports last.
 */
#include "app/telemetry/crash_collection.h"

#include <fstream>
#include <vector>

#include "app/core/json_store.h"
#include "app/core/text.h"
#include "app/core/unicode_text.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/diag_scrub.h"
#include "app/telemetry/problem_reports.h"
#include "app/telemetry/telemetry_packets.h"
#include "app/telemetry/telemetry_record.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

std::string read_from(const fs::path& file, std::uintmax_t offset) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  in.seekg(static_cast<std::streamoff>(offset));
  return utf8_with_replacement(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Accepts a whole number of zero or more; -1, 12.5 or a text gives nothing, and the log tail is
// then asked for without a position.
std::optional<std::uintmax_t> offset_of(const Json& marker) {
  if (!marker.is_object() || !marker.contains("log_offset")) return std::nullopt;
  const Json& v = marker["log_offset"];
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) return v.get<std::uintmax_t>();
  return std::nullopt;
}

// The state's crash_log_size: 0 when missing or null; throws for a non-number.
std::uintmax_t collected_size(const Json& state) {
  if (!state.contains("crash_log_size") || state["crash_log_size"].is_null()) return 0;
  const Json& v = state["crash_log_size"];
  if (!v.is_number()) throw std::runtime_error("crash_log_size is not a number");
  double n = v.get<double>();
  // A negative number counts as 0, since casting it to an unsigned type has no dependable result.
  return n > 0 ? static_cast<std::uintmax_t>(n) : 0;
}

// The reports of the crash log's last five new blocks; the state's size is
// moved past them before anything is queued, so no block goes twice.
std::vector<Json> reports_of_new_blocks(const fs::path& data_dir, const fs::path& d, const std::string& home,
                                        const std::optional<Json>& machine, bool marker) {
  fs::path state_file = d / "state.json";
  fs::path crash_log = data_dir / "crash_log.txt";
  std::error_code ec;
  std::uintmax_t size = fs::exists(crash_log, ec) ? fs::file_size(crash_log) : 0;
  // Held from the read of the state to its write, so two holders cannot both start from the same
  // size; it is released before anything is queued.
  std::lock_guard file_lock(json_file_lock(state_file));
  Json state = read_json_file_safe(state_file, Json::object());
  if (!state.is_object()) state = Json::object();
  std::uintmax_t done = collected_size(state);
  if (size < done) done = 0;  // replaced or shortened since
  std::vector<Json> reports;
  if (size <= done) return reports;
  std::vector<std::string> blocks;
  for (std::string& block : split_crash_blocks(read_from(crash_log, done)))
    if (!trim_unicode(block).empty()) blocks.push_back(std::move(block));
  // Of 8 blocks the first 3 are erased. The size saved below still passes them, so they are not
  // reported at a later start either.
  if (blocks.size() > kCrashBlocksPerCollection)
    blocks.erase(blocks.begin(), blocks.end() - static_cast<std::ptrdiff_t>(kCrashBlocksPerCollection));
  if (!blocks.empty()) {
    Json previous = marker ? read_json_file_safe(d / "session.json", nullptr) : Json();
    std::string tail = telemetry_log_tail(data_dir, home, offset_of(previous));
    for (const std::string& block : blocks) {
      std::vector<std::string> lines = split_lines_unicode(trim_unicode(block));
      // write_crash_log puts the "<type>: <failure>" text after the trace, so the last line of a
      // block serves as the message.
      std::string message = lines.empty() ? std::string() : trim_unicode(lines.back());
      std::string log = utf8_suffix(diag_scrub(block, home) + "\n--- app.log ---\n" + tail, kTelemetryLogMax);
      reports.push_back(telemetry_report("auto", "crash", message, log, home, machine));
    }
  }
  state["crash_log_size"] = size;
  write_json_file_safe(state_file, state);
  return reports;
}

}  // namespace

int telemetry_collect_crashes(const fs::path& data_dir, const std::string& home, const std::optional<Json>& machine,
                              bool marker) {
  fs::path d = telemetry_dir(data_dir);
  std::vector<Json> reports = reports_of_new_blocks(data_dir, d, home, machine, marker);
  std::error_code ec;
  // With `marker` false this stays null, so the whole marker branch below is skipped and
  // session.json is left in place.
  Json previous = marker ? read_json_file_safe(d / "session.json", nullptr) : Json();
  // Tested before it is removed: the stop file holds back the exit report of one run and must not
  // silence a later one.
  bool stopped = marker && fs::exists(d / "stopped", ec);
  if (marker) fs::remove(d / "stopped", ec);
  if (previous.is_object() && previous.contains("session_id") && previous["session_id"].is_string() &&
      !previous["session_id"].get<std::string>().empty()) {
    if (reports.empty() && !stopped) {
      std::string text = previous.value("phase", "") == "starting" ? "Crash during startup (native crash or app killed)"
                                                                   : "Unexpected exit (native crash or app killed)";
      reports.push_back(telemetry_report("auto", "crash", text, telemetry_log_tail(data_dir, home, offset_of(previous)),
                                         home, machine));
    }
    if (previous.contains("packet") && previous["packet"].is_object()) {
      Json packet = previous["packet"];
      packet["clean_exit"] = false;
      telemetry_queue(data_dir, "telemetry", packet);
    }
    // Removed after the queueing, so a throw from telemetry_queue leaves the marker for another
    // start.
    fs::remove(d / "session.json", ec);
  }
  for (const Json& report : reports) telemetry_queue(data_dir, "report", report);
  // An exit report is counted here; the session packet is not.
  return static_cast<int>(reports.size());
}

}  // namespace vesk

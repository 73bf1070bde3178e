/*
 * Turns session facts, settings and machine details into packets and carries them to the service
 * through a folder of files. telemetry_queue writes one file per packet and trims the folder;
 * telemetry_flush reads the files back in name order, posts them and deletes those the service has
 * answered with a status below 500. The order lives only in the file names, so their millisecond
 * prefix has to keep rising. With telemetry off, packets other than the user's own reports are
 * refused when queued and deleted when flushed.
 */
#include "app/telemetry/telemetry_packets.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_parse.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/regex.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/diag_scrub.h"
#include "app/telemetry/telemetry_record.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

const Regex& key_pattern() {
  static const Regex re("[a-z0-9_.:-]{1,64}");
  return re;
}

// Each capital gets its own underscore except at the start: "videoQuality" becomes "video_quality"
// and "maxMB" becomes "max_m_b". Other bytes pass through and are left for key_pattern to judge.
std::string snake_key(const std::string& key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string number_text(const Json& value) {
  return value.is_number_float() ? format_double(value.get<double>()) : value.dump();
}

struct QueueFile {
  fs::path path;
  std::uintmax_t size = 0;
};

// The ".json" files of the queue, oldest first.
std::vector<QueueFile> queue_files(const fs::path& pending) {
  std::vector<QueueFile> files;
  std::error_code ec;
  // With an error code passed in, a folder that can't be opened gives the end iterator and so an
  // empty list.
  for (const auto& entry : fs::directory_iterator(pending, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    std::error_code size_ec;
    auto size = entry.file_size(size_ec);
    // A file whose size can't be read stays in the list as 0 bytes, so it still counts towards the
    // number of files.
    files.push_back({entry.path(), size_ec ? 0 : size});
  }
  // Names compare as text, which matches numeric order as long as the millisecond prefixes have
  // the same number of digits.
  std::sort(files.begin(), files.end(), [](const QueueFile& a, const QueueFile& b) {
    return a.path.filename().string() < b.path.filename().string();
  });
  return files;
}

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Out of the queue for good, kept a while for a person to look at.
void set_aside(const fs::path& file) {
  std::error_code ec;
  // Two levels up from the file: telemetry/pending/x.json moves to
  // telemetry/damaged/x.json.damaged.
  fs::path damaged = file.parent_path().parent_path() / "damaged";
  fs::create_directories(damaged, ec);
  fs::rename(file, damaged / (file.filename().string() + ".damaged"), ec);
  // If the move fails the file is deleted, otherwise every later flush would meet it again.
  if (ec) remove_quietly(file);
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(damaged, ec)) kept.push_back(entry.path());
  std::sort(kept.begin(), kept.end());
  // Drops the lowest names first: with 12 files kept and a limit of 10, indexes 0 and 1 go.
  for (std::size_t i = 0; i + kTelemetryDamagedMax < kept.size(); ++i) remove_quietly(kept[i]);
}

// Keeps the newest files within both bounds.
void trim_queue(const fs::path& pending) {
  std::vector<QueueFile> files = queue_files(pending);
  std::uintmax_t bytes = 0;
  std::size_t keep = 0;
  while (keep < files.size() && keep < kTelemetryPendingMax) {
    std::uintmax_t size = files[files.size() - 1 - keep].size;  // newest first
    // Stops at the first file that would pass the byte limit, so what stays is an unbroken run of
    // the newest; a small file older than that one goes too.
    if (bytes + size > kTelemetryPendingMaxBytes) break;
    bytes += size;
    ++keep;
  }
  // With 52 small files, keep ends at 50 and indexes 0 and 1, the oldest, are removed.
  for (std::size_t i = 0; i + keep < files.size(); ++i) remove_quietly(files[i].path);
}

// Temporary files of writers killed mid-write.
void remove_stale_temporaries(const fs::path& pending) {
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(pending, ec)) {
    if (!entry.path().filename().string().ends_with(".tmp")) continue;
    std::error_code time_ec;
    auto written = entry.last_write_time(time_ec);
    // The age limit spares the temporary file of a writer that is still at work.
    if (!time_ec && now - written > std::chrono::minutes(2)) remove_quietly(entry.path());
  }
}

// Nothing is returned both for a file that can't be opened and for one with the wrong content; the
// flush checks whether the file still exists to tell a vanished one apart.
std::optional<Json> read_queue_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Json value = parse_json_exact(text.str());
    if (!value.is_object()) return std::nullopt;
    auto endpoint = value.find("endpoint");
    auto body = value.find("body");
    if (endpoint == value.end() || body == value.end() || !body->is_object()) return std::nullopt;
    // The endpoint becomes part of the request path in telemetry_flush, so only these two names
    // pass. The comparison also rejects values that aren't strings, which the flush relies on when
    // it reads the endpoint as text.
    if (*endpoint != "telemetry" && *endpoint != "report") return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

bool is_users_own(const std::string& endpoint, const Json& body) {
  return endpoint == "report" && body.is_object() && body.value("source", "") == "user";
}

// One flush at a time between processes: a flush that finds another running
// leaves the queue to it.
class FlushLock {
 public:
  explicit FlushLock(const fs::path& file) {
    // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which would hold
    // the lock beyond this flush. O_NOFOLLOW makes the open fail on a symbolic link.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FlushLock() {
    // Closing the descriptor releases the lock, and the system does the same when the process
    // dies; the file itself stays in place.
    if (fd_ >= 0) ::close(fd_);
  }
  FlushLock(const FlushLock&) = delete;
  FlushLock& operator=(const FlushLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

SessionFacts current_session_facts() {
  TelemetryRecord& r = telemetry_record();
  std::lock_guard lock(r.mutex);
  if (r.id.empty()) throw std::logic_error("no telemetry session has started");
  return {r.id, r.started, r.counters};
}

Json telemetry_prefs(const Json& settings) {
  Json prefs = Json::object();
  if (settings.is_null()) return prefs;
  if (!settings.is_object()) throw std::invalid_argument("settings must be a map");
  static const Regex plain("[A-Za-z0-9_.+-]{1,24}");
  for (const auto& [raw_key, value] : settings.items()) {
    // Counts accepted entries, so skipped settings don't use up the limit.
    if (prefs.size() >= kTelemetryPrefsMax) break;
    std::string key = snake_key(raw_key);
    if (!key_pattern().full_match(key) || is_diag_secret_key(key)) continue;
    if (value.is_boolean()) {
      prefs[key] = value;
    } else if (value.is_number()) {
      prefs[key] = utf8_prefix(number_text(value), 24);
    } else if (value.is_string()) {
      const std::string& text = value.get_ref<const std::string&>();
      // Only short token-like texts leave as they are: "1080p" is kept, while a path such as
      // "/srv/music" fails on its slashes and is sent as "custom". A blank text becomes "default".
      if (plain.full_match(text)) prefs[key] = text;
      else prefs[key] = trim(text).empty() ? "default" : "custom";
    }
  }
  return prefs;
}

Json telemetry_session_packet(const SessionFacts& facts, const Json& settings, bool clean_exit, double now) {
  double end = now != 0 ? now : telemetry_now();
  // Goes negative when the clock was set back during the session; duration_s is then sent as 0.
  double elapsed = std::trunc(end - facts.started);
  Json counters = Json::object();
  for (const auto& [key, count] : facts.counters) counters[key] = count;
  std::string version = app_version().value_or("");
  return Json{{"session_id", facts.id},
              {"app_version", version.empty() ? "0.0.0" : version},
              {"os", "linux"},
              {"started_at", telemetry_iso(facts.started)},
              {"duration_s", elapsed > 0 ? static_cast<std::int64_t>(elapsed) : 0},
              {"clean_exit", clean_exit},
              {"counters", counters},
              {"prefs", telemetry_prefs(settings)}};
}

Json telemetry_machine() {
  Json machine = Json::object();
  utsname u{};
  if (::uname(&u) != 0) throw std::runtime_error("cannot read the machine type");
  std::string arch = utf8_prefix(to_lower_ascii(u.machine), 20);
  if (!arch.empty()) machine["arch"] = arch;
  std::string os = std::string(u.sysname) + "-" + u.release + "-" + u.machine + "-with-glibc" + gnu_get_libc_version();
  for (char& c : os)
    if (c == ' ' || c == '/' || c == '#') c = '-';
  os = utf8_prefix(os, 80);
  if (!os.empty()) machine["os_version"] = os;
  std::string desktop = utf8_prefix(env_or_empty("XDG_CURRENT_DESKTOP"), 40);
  if (!desktop.empty()) machine["desktop"] = desktop;
  std::string session = utf8_prefix(env_or_empty("XDG_SESSION_TYPE"), 20);
  if (!session.empty()) machine["session"] = session;
  return machine;
}

Json telemetry_settings(const fs::path& data_dir) {
  Json settings = read_json_file_safe(data_dir / "app_settings.json", Json::object());
  // null, false, 0 and empty values all count as no settings. Another non-map, such as a list with
  // entries, is returned unchanged and makes telemetry_prefs throw.
  if (settings.is_null() || settings == false || settings == 0 || settings.empty()) return Json::object();
  return settings;
}

bool telemetry_queue(const fs::path& data_dir, const std::string& endpoint, const Json& body) {
  if (!is_users_own(endpoint, body) && !telemetry_enabled(data_dir)) return false;
  fs::path pending = telemetry_pending_dir(data_dir);
  // Names sort in queue order: two packets within one millisecond would
  // otherwise be ordered by their random part.
  auto ms = static_cast<long long>(telemetry_now() * 1000);
  std::vector<QueueFile> files = queue_files(pending);
  if (!files.empty()) {
    std::string newest = files.back().path.filename().string();
    long long newest_ms = std::atoll(newest.substr(0, newest.find('-')).c_str());
    // Keeps names rising even when the clock was set back. If the newest file starts with
    // 1700000000005 and the clock gives 1700000000003, the new name starts with 1700000000006.
    ms = std::max(ms, newest_ms + 1);
  }
  std::string name = std::to_string(ms) + "-" + random_uuid4().substr(0, 8) + ".json";
  WriteResult written = write_json_file_safe(pending / name, Json{{"endpoint", endpoint}, {"body", body}});
  // Trimming comes after the write so that the new file is counted within the bounds.
  trim_queue(pending);
  return written.ok;
}

int telemetry_flush(const fs::path& data_dir, const ServiceRequest& request) {
  static std::mutex in_process;
  // A second flush in this process waits here for its turn, while one running in another process
  // makes this call return 0 at once.
  std::lock_guard serial(in_process);
  fs::path dir = telemetry_dir(data_dir);
  FlushLock between_processes(dir / "flush.lock");
  if (!between_processes.held()) return 0;
  fs::path pending = dir / "pending";
  remove_stale_temporaries(pending);
  std::vector<QueueFile> files = queue_files(pending);
  if (files.empty()) return 0;
  // Read once per flush, so a change of the setting during the loop takes effect at the next
  // flush.
  bool enabled = telemetry_enabled(data_dir);
  int accepted = 0;
  for (const QueueFile& file : files) {
    std::optional<Json> packet = read_queue_file(file.path);
    if (!packet) {
      // telemetry_queue doesn't take the flush lock, so its trimming may remove a listed file in
      // the meantime; a vanished file is simply skipped.
      if (fs::exists(file.path)) set_aside(file.path);
      continue;
    }
    std::string endpoint = (*packet)["endpoint"].get<std::string>();
    if (!enabled && !is_users_own(endpoint, (*packet)["body"])) {
      remove_quietly(file.path);  // collected before the user turned telemetry off
      continue;
    }
    long status = request("POST", "/functions/v1/" + endpoint, (*packet)["body"]).status;
    // The file stays and the loop ends, so this packet is the first one tried next time and the
    // order holds.
    if (status == 0 || status >= 500) break;
    // Refused packets, for example with a 400, are removed as well, or they would be posted again
    // on every flush. A failed removal throws and ends the flush.
    fs::remove(file.path);
    if (status >= 200 && status <= 299) ++accepted;
  }
  return accepted;
}

void telemetry_safe_flush(const fs::path& data_dir, const ServiceRequest& request) noexcept {
  try {
    telemetry_flush(data_dir, request);
  } catch (...) {
    app_log().warning("telemetry flush: " + current_exception_message());
  }
}

}  // namespace vesk

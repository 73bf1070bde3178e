/*
 * Holds the process-wide session record and the basics that other telemetry code builds on: the
 * folder, ids, time and the user's on/off choice. telemetry_install_id ties several together: it
 * makes the folder, finds or creates the id in state.json under that file's lock, then caches it
 * in the record under the record's mutex.
 */
#include "app/telemetry/telemetry_record.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "app/core/json_store.h"
#include "app/core/private_folders.h"
#include "app/core/regex.h"

namespace fs = std::filesystem;

namespace vesk {

TelemetryRecord& telemetry_record() {
  static auto* record = new TelemetryRecord();
  return *record;
}

fs::path telemetry_dir(const fs::path& data_dir) {
  fs::path dir = data_dir / "telemetry";
  create_private_directories(dir / "pending");
  return dir;
}

fs::path telemetry_pending_dir(const fs::path& data_dir) { return telemetry_dir(data_dir) / "pending"; }

std::string random_uuid4() {
  // 122 random bits from the kernel: ids of separate installs never meet.
  std::array<unsigned char, 16> bytes{};
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // carries on from what it has. Other errors throw, so no id is built from unfilled bytes.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Leaves 8, 9, a or b as the first digit of the fourth group: 0xff becomes 0xbf.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, the 36 characters
    // telemetry_install_id checks for.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0f];
  }
  return id;
}

std::optional<std::string> telemetry_install_id(const fs::path& data_dir) {
  static const Regex kInstallId("[0-9a-f-]{36}");
  try {
    fs::path file = telemetry_dir(data_dir) / "state.json";
    // Held from the read to the write, so two callers can't both find no id and store different
    // ones.
    std::lock_guard file_lock(json_file_lock(file));
    Json state = read_json_file_safe(file, Json::object());
    if (state.is_null() || state == false || state == 0 || state.empty()) state = Json::object();
    // A file holding something else, such as a list with entries, is left untouched.
    if (!state.is_object()) return std::nullopt;
    std::string id = state.contains("install_id") && state["install_id"].is_string()
                         ? state["install_id"].get<std::string>()
                         : std::string();
    if (!kInstallId.full_match(id)) {
      id = random_uuid4();
      state["install_id"] = id;
      write_json_file_safe(file, state);
    }
    TelemetryRecord& r = telemetry_record();
    std::lock_guard lock(r.mutex);
    r.install_id = id;
    return id;
  } catch (...) {
    return std::nullopt;
  }
}

double telemetry_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string telemetry_iso(double seconds) {
  // The cast cuts towards zero, so negative times are shifted first to round down: -0.5 gives -1,
  // while -2.0 stays -2.
  auto whole = static_cast<std::time_t>(seconds < 0 ? seconds - 1 + 1e-9 : seconds);
  std::tm tm{};
  if (!::gmtime_r(&whole, &tm)) throw std::invalid_argument("not a valid time");
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool telemetry_enabled(const fs::path& data_dir) {
  Json settings = read_json_file_safe(data_dir / "app_settings.json", Json::object());
  if (!settings.is_object()) return true;
  auto it = settings.find("telemetryEnabled");
  // Only a stored boolean false turns telemetry off; the text "false" or the number 0 leaves it
  // on.
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace vesk

#include "app/telemetry/telemetry_record.h"

#include <chrono>
#include <ctime>
#include <random>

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
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> hex(0, 15);
  std::string id;
  for (int i = 0; i < 32; ++i) {
    int digit = hex(engine);
    if (i == 12) digit = 4;
    if (i == 16) digit = 8 | (digit & 3);
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += "0123456789abcdef"[digit];
  }
  return id;
}

std::optional<std::string> telemetry_install_id(const fs::path& data_dir) {
  static const Regex kInstallId("[0-9a-f-]{36}");
  try {
    fs::path file = telemetry_dir(data_dir) / "state.json";
    std::lock_guard file_lock(json_file_lock(file));
    Json state = read_json_file_safe(file, Json::object());
    if (state.is_null() || state == false || state == 0 || state.empty()) state = Json::object();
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
  return it == settings.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace vesk

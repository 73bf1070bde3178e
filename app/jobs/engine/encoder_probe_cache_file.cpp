/*
 * Keeps encoder probe answers in a JSON file between program starts, tied to a hardware
 * fingerprint. Loading gives entries only when the stored fingerprint equals the caller's, saving
 * rewrites the whole file with sorted keys, and forgetting reads the file, removes one name and
 * saves the rest. Unreadable content counts as a missing file, and a failed write ends as a logged
 * warning.
 */
#include "app/jobs/engine/encoder_probe_cache_file.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/json_values.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/threads.h"

namespace vesk::jobs {
namespace fs = std::filesystem;
namespace {

std::string text_of(const Json& v) {
  // Text is taken as it is; null and other falsy values become "", the rest their JSON text.
  if (v.is_string()) return v.get<std::string>();
  return json_truthy(v) ? to_page_json(v) : "";
}

Json member(const Json& map, const char* key) {
  // A missing key reads as null, so callers handle absent and null values alike.
  auto it = map.find(key);
  return it == map.end() ? Json(nullptr) : *it;
}

// The file as a map; null when it is missing or not a readable JSON map.
Json read_cache_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  Json parsed = parse_json_text(text.str(), error);
  return parsed.is_object() ? parsed : Json(nullptr);
}

// Encoders sorted by name, their keys too, as the file keeps them.
Json sorted(const Json& value) {
  if (!value.is_object()) return value;
  std::map<std::string, Json> by_key;
  // Nested maps are sorted by the recursion; lists and plain values come back unchanged.
  for (auto it = value.begin(); it != value.end(); ++it) by_key.emplace(it.key(), sorted(it.value()));
  Json out = Json::object();
  for (auto& [key, v] : by_key) out[key] = std::move(v);
  return out;
}

}  // namespace

fs::path gpu_probe_cache_file() { return app_folders().documents_dir / "cache" / "gpu_encoders.json"; }

bool gpu_probe_result_is_lasting(const Json& result) {
  if (!result.is_object()) return false;
  if (json_truthy(member(result, "available"))) return true;
  // "No capable devices found" matches after lower-casing. "probe timed out after 15s" does not,
  // so such an encoder is probed again after a restart.
  return to_lower_ascii(text_of(member(result, "reason"))).find("no capable devices found") != std::string::npos;
}

Json load_cached_gpu_encoders(const std::optional<std::string>& fingerprint) {
  Json out = Json::object();
  Json file = read_cache_file(gpu_probe_cache_file());
  if (file.is_null()) return out;
  Json stored = member(file, "fingerprint");
  // A given fingerprint must equal the stored text; without one, only a null or absent stored
  // value matches.
  if (fingerprint ? stored != Json(*fingerprint) : !stored.is_null()) return out;
  Json encoders = member(file, "encoders");
  if (encoders.is_null()) return out;
  if (!encoders.is_object()) return Json::object();
  for (auto it = encoders.begin(); it != encoders.end(); ++it) {
    if (!it->is_object() || !gpu_probe_result_is_lasting(*it)) continue;
    // Each entry is rebuilt with just these two keys, so anything else in the file stays out of
    // the answers.
    out[it.key()] =
        Json{{"available", json_truthy(member(*it, "available"))}, {"reason", text_of(member(*it, "reason"))}};
  }
  return out;
}

void save_cached_gpu_encoders(const std::optional<std::string>& fingerprint, const Json& encoders) {
  const fs::path path = gpu_probe_cache_file();
  std::string failure;
  try {
    // The lock covers the folder and the write, and is released when the try block ends, before
    // any warning is logged.
    std::lock_guard lock(json_file_lock(path));
    fs::create_directories(path.parent_path());
    Json file = sorted(Json{{"fingerprint", fingerprint ? Json(*fingerprint) : Json(nullptr)}, {"encoders", encoders}});
    WriteResult written = write_file_atomic(path, to_ascii_json(file, -1, true));
    if (!written.ok) failure = written.error;
  } catch (const std::exception&) {
    failure = current_exception_message();
  }
  if (!failure.empty()) app_log().warning("[GPU] probe cache not saved: " + failure);
}

void forget_cached_gpu_encoder(const std::string& name) {
  const fs::path path = gpu_probe_cache_file();
  std::lock_guard lock(json_file_lock(path));
  Json file = read_cache_file(path);
  if (file.is_null()) return;
  Json encoders = member(file, "encoders");
  if (!encoders.is_object() || !encoders.contains(name)) return;
  encoders.erase(name);
  Json stored = member(file, "fingerprint");
  // The stored fingerprint is written back, so the remaining encoders stay valid for the same
  // hardware.
  save_cached_gpu_encoders(stored.is_string() ? std::optional<std::string>(stored.get<std::string>()) : std::nullopt,
                           encoders);
}

}  // namespace vesk::jobs

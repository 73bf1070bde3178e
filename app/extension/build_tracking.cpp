/*
 * Keeps the build details last reported by the browser extension and judges them against the copy
 * shipped with the application. Each noted request rewrites the record, then the comparison reads
 * the shipped files and decides whether a notice is due. Versions are compared first, and build
 * ids and build times matter only when versions settle nothing. A single mutex guards the record,
 * and the public functions take it before they call the comparison helpers, which do not lock.
 */
#include "app/extension/build_tracking.h"

#include <mutex>
#include <utility>

#include "app/core/file_bytes.h"
#include "app/core/folders.h"
#include "app/core/json_parse.h"
#include "app/core/regex.h"
#include "app/tools/version_tuple.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

struct BuildState {
  bool seen = false;
  std::optional<std::string> reported;
  std::optional<double> reported_at;
  // The pair of reported and shipped ids for which the notice was last raised. The outer optional
  // is empty when no notice stands; an inner one is empty when that id was unknown.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> notified;
  std::optional<std::string> version;
  bool packaged = false;
};

std::mutex state_mutex;
BuildState state;

bool is_build_id(const Json& v) {
  static const Regex pattern("^[0-9a-f]{16,64}$");
  return v.is_string() && pattern.full_match(v.get_ref<const std::string&>());
}

bool is_version(const Json& v) { return v.is_string() && !version_tuple(v.get_ref<const std::string&>()).empty(); }

// A missing file, broken JSON and a value that is not an object all end as null, so callers need
// one test only.
Json read_json_object(const fs::path& file) {
  try {
    auto bytes = read_file_bytes(file);
    if (!bytes) return nullptr;
    Json v = parse_json_exact(*bytes);
    return v.is_object() ? v : Json(nullptr);
  } catch (const std::exception&) {
    return nullptr;
  }
}

fs::path shipped_dir() { return app_folders().base_dir / "extension"; }

// Gives no verdict when a version is missing or both are equal, which sends the caller on to the
// build ids. Reported 1.2.0 against shipped 1.3.0 gives true, and the reverse gives false. A
// packaged extension is not called outdated, whatever its version.
std::optional<bool> version_verdict(const BuildState& s) {
  if (s.packaged) return false;
  auto expected = version_tuple(expected_extension_version().value_or(""));
  auto reported = version_tuple(s.version.value_or(""));
  if (expected.empty() || reported.empty() || expected == reported) return std::nullopt;
  return reported < expected;
}

bool outdated(const BuildState& s) {
  if (!s.seen) return false;
  if (auto verdict = version_verdict(s)) return *verdict;
  auto expected = expected_extension_build_id();
  // Without a shipped id there is nothing to compare with. An extension that reported no valid id
  // differs from the shipped one and goes on to the time check.
  if (!expected || s.reported == expected) return false;
  auto expected_at = expected_extension_built_at();
  // A different build made at the same time or later is not outdated. If either time is unknown,
  // the differing id alone decides.
  if (expected_at && s.reported_at && *s.reported_at >= *expected_at) return false;
  return true;
}

}  // namespace

std::optional<std::string> expected_extension_build_id() {
  Json record = read_json_object(shipped_dir() / "build-id.json");
  if (!record.is_object() || !is_build_id(record.value("id", Json()))) return std::nullopt;
  return record["id"].get<std::string>();
}

std::optional<double> expected_extension_built_at() {
  Json record = read_json_object(shipped_dir() / "build-id.json");
  if (!record.is_object()) return std::nullopt;
  Json at = record.value("builtAt", Json());
  if (!at.is_number()) return std::nullopt;
  return at.get<double>();
}

std::optional<std::string> expected_extension_version() { return extension_dir_version(shipped_dir()); }

std::optional<std::string> extension_dir_version(const fs::path& ext_dir) {
  Json manifest = read_json_object(ext_dir / "manifest.json");
  if (!manifest.is_object() || !is_version(manifest.value("version", Json()))) return std::nullopt;
  return manifest["version"].get<std::string>();
}

// Every field is replaced, so one that is absent or malformed clears the earlier value. A message
// that is not an object still marks the extension as seen.
bool note_extension_build(const Json& message) {
  bool is_object = message.is_object();
  auto field = [&](const char* key) { return is_object ? message.value(key, Json()) : Json(); };
  std::lock_guard lock(state_mutex);
  state.seen = true;
  Json raw = field("buildId");
  state.reported = is_build_id(raw) ? std::optional(raw.get<std::string>()) : std::nullopt;
  // Only the JSON value true counts; the text "true" or the number 1 does not.
  bool packaged = field("packaged") == Json(true);
  // A packaged extension that sends no valid id is recorded under the shipped one.
  if (!state.reported && packaged) state.reported = expected_extension_build_id();
  Json version = field("version");
  state.version = is_version(version) ? std::optional(version.get<std::string>()) : std::nullopt;
  state.packaged = packaged;
  Json built_at = field("builtAt");
  state.reported_at = built_at.is_number() ? std::optional(built_at.get<double>()) : std::nullopt;
  if (!outdated(state)) {
    // Forgetting the pair lets the notice come again if an outdated build returns after a current
    // one.
    state.notified.reset();
    return false;
  }
  auto key = std::make_pair(state.reported, expected_extension_build_id());
  // Repeated requests from the same outdated build stay silent: the first returns true, the next
  // false, until the reported or the shipped id changes.
  if (state.notified == key) return false;
  state.notified = key;
  return true;
}

bool extension_build_outdated() {
  std::lock_guard lock(state_mutex);
  return outdated(state);
}

std::string extension_link_state() {
  std::lock_guard lock(state_mutex);
  if (!state.seen) return "none";
  return outdated(state) ? "outdated" : "connected";
}

void reset_extension_build_state_for_tests() {
  std::lock_guard lock(state_mutex);
  state = BuildState{};
}

}  // namespace vesk

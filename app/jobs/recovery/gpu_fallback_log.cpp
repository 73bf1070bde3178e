/*
 * Keeps a short JSON history by rewriting the whole file for each entry: the stored array is read,
 * extended, trimmed from the front and written back atomically. The lock taken for the path spans
 * all of this, so threads recording at once cannot overwrite each other's entry.
 */
#include "app/jobs/recovery/gpu_fallback_log.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/core/folders.h"
#include "app/core/json.h"
#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/threads.h"

namespace vesk::jobs {
namespace fs = std::filesystem;
namespace {

constexpr size_t kErrorLineChars = 300;

std::string local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, whereas localtime shares one static buffer between threads.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The entries on disk; an empty list for anything but a readable array.
Json stored_entries(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::array();
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  Json parsed = parse_json_text(text.str(), error);
  // A parse error is not reported; a valid document of another type, such as an object, also
  // counts as empty.
  return parsed.is_array() ? parsed : Json::array();
}

}  // namespace

fs::path gpu_fallbacks_file() { return app_folders().documents_dir / "cache" / "gpu_fallbacks.json"; }

void record_gpu_fallback(const std::string& encoder, const std::string& replacement,
                         const std::optional<std::string>& error_line) {
  const fs::path path = gpu_fallbacks_file();
  std::lock_guard lock(json_file_lock(path));
  Json entries = stored_entries(path);
  entries.push_back(Json{{"date", local_time_now()},
                         {"encoder", encoder},
                         {"replacement", replacement},
                         {"error", utf8_prefix(error_line.value_or(""), kErrorLineChars)}});
  Json kept = Json::array();
  // The sizes are unsigned, so 5 - 20 would wrap to a huge skip; the test gives 0 instead. With 21
  // entries skip is 1 and the oldest goes.
  size_t skip = entries.size() > kGpuFallbacksKept ? entries.size() - kGpuFallbacksKept : 0;
  for (size_t i = skip; i < entries.size(); ++i) kept.push_back(entries[i]);
  std::string failure;
  try {
    // Creates the folder for a first entry; this can throw, hence the catch, while a failed write
    // is reported through its result.
    fs::create_directories(path.parent_path());
    WriteResult written = write_file_atomic(path, to_ascii_json(kept, 1, false));
    if (!written.ok) failure = written.error;
  } catch (const std::exception&) {
    failure = current_exception_message();
  }
  if (!failure.empty()) app_log().warning("[GPU] fallback not recorded: " + failure);
}

}  // namespace vesk::jobs

/*
 * Writes a run's bytes to a randomly named file in one private folder, which is made on first use
 * and shared by all callers.
 */
#include "app/jobs/pipelines/run_files.h"

#include <memory>
#include <mutex>
#include <string>

#include "app/core/private_temp.h"

namespace vesk::jobs {

namespace fs = std::filesystem;

fs::path write_run_file(std::string_view prefix, std::string_view suffix, std::string_view bytes) {
  static std::mutex mutex;
  static std::unique_ptr<PrivateTempDir> folder;  // removed when the process ends
  std::string name = std::string(prefix) + random_hex_digits(32) + std::string(suffix);
  // Keeps two threads from checking and replacing the folder at once.
  std::lock_guard lock(mutex);
  std::error_code ec;
  if (!folder || !fs::is_directory(folder->path(), ec)) folder = std::make_unique<PrivateTempDir>("vesk_run_");
  return folder->write_file(name, bytes);
}

}  // namespace vesk::jobs

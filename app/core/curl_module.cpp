/*
 * Loads the module's table of entry points once and gives later callers the same pointer: an
 * atomic read answers once it is set, and the mutex keeps two threads from loading together.
 */
#include "app/core/curl_module.h"

#include <atomic>
#include <mutex>

#include "app/core/program_module.h"

namespace vesk {
namespace {

bool accept(const void* table) {
  // The version is compared first, so the pointers of a table with another layout are not read.
  const auto* module = static_cast<const CurlModule*>(table);
  return module->version == kCurlModuleVersion && module->perform && module->host_and_port;
}

}  // namespace

const CurlModule* curl_module(const std::filesystem::path& base_dir, std::string* why) {
  static std::mutex mutex;
  static std::atomic<const CurlModule*> loaded{nullptr};
  if (const CurlModule* module = loaded.load()) return module;
  std::lock_guard lock(mutex);
  // Another thread may have finished loading while this one waited.
  if (const CurlModule* module = loaded.load()) return module;
  const void* table = load_program_module(base_dir, kCurlModuleFile, kCurlModuleEntry, accept, why);
  loaded = static_cast<const CurlModule*>(table);
  return loaded.load();
}

}  // namespace vesk

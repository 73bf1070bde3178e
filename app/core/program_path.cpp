/*
 * Holds one process-wide path behind a mutex and falls back to the kernel's link for the running
 * executable while that path is empty.
 */
#include "app/core/program_path.h"

#include <mutex>

namespace fs = std::filesystem;

namespace vesk {
namespace {

struct Recorded {
  std::mutex mutex;
  fs::path path;
};

Recorded& recorded() {
  static auto* r = new Recorded();  // read by threads that may outlive main
  return *r;
}

}  // namespace

fs::path own_program_path() {
  {
    std::lock_guard lock(recorded().mutex);
    if (!recorded().path.empty()) return recorded().path;
  }
  std::error_code ec;
  // A failed read gives an empty path, not an exception.
  return fs::read_symlink("/proc/self/exe", ec);
}

void set_own_program_path(const fs::path& path) {
  std::lock_guard lock(recorded().mutex);
  recorded().path = path;
}

}  // namespace vesk

/*
 * Loads a shared object, asks its entry function for a table and hands that table out only if the
 * caller's check accepts it. The program's own lib folder is tried first, then a folder registered
 * for tests, which a mutex guards.
 */
#include "app/core/program_module.h"

#include <dlfcn.h>

#include <mutex>

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct TestFolder {
  std::mutex mutex;
  fs::path folder;
};

TestFolder& test_folder() {
  static auto* t = new TestFolder();  // read by request threads until the process ends
  return *t;
}

const void* open_module(const fs::path& path, const char* entry, bool (*accept)(const void*), std::string& why) {
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    why = text ? text : "cannot load " + path.string();
    return nullptr;
  }
  using Entry = const void* (*)();
  auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
  const void* table = function ? function() : nullptr;
  if (!table || !accept(table)) {
    dlclose(handle);
    why = path.string() + " is not this build's module";
    return nullptr;
  }
  // The handle is deliberately left open: the table points into the module and would dangle after
  // dlclose.
  return table;
}

}  // namespace

const void* load_program_module(const fs::path& base_dir, const char* file, const char* entry,
                                bool (*accept)(const void* table), std::string* why) {
  std::string reason = "the program's folder is unknown";
  const void* table = base_dir.empty() ? nullptr : open_module(base_dir / "lib" / file, entry, accept, reason);
  if (!table) {
    fs::path tests;
    {
      // The folder is copied under the lock, so loading runs without holding it.
      std::lock_guard lock(test_folder().mutex);
      tests = test_folder().folder;
    }
    // A second failure replaces the first reason.
    if (!tests.empty()) table = open_module(tests / file, entry, accept, reason);
  }
  if (!table && why) *why = reason;
  return table;
}

void use_module_folder_for_tests(const fs::path& folder) {
  std::lock_guard lock(test_folder().mutex);
  test_folder().folder = folder;
}

}  // namespace vesk

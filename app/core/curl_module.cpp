#include "app/core/curl_module.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct Loader {
  std::mutex mutex;
  std::atomic<const CurlModule*> loaded{nullptr};
  fs::path test_folder;
};

Loader& loader() {
  static auto* l = new Loader();  // used by request threads until the process ends
  return *l;
}

const CurlModule* open_module(const fs::path& file, std::string& why) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    why = text ? text : "cannot load " + file.string();
    return nullptr;
  }
  using Entry = const CurlModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kCurlModuleEntry));
  const CurlModule* module = entry ? entry() : nullptr;
  if (!module || module->version != kCurlModuleVersion || !module->perform || !module->host_and_port) {
    dlclose(handle);
    why = file.string() + " is not this build's module";
    return nullptr;
  }
  return module;
}

}  // namespace

const CurlModule* curl_module(const fs::path& base_dir, std::string* why) {
  Loader& l = loader();
  if (const CurlModule* module = l.loaded.load()) return module;
  std::lock_guard lock(l.mutex);
  if (const CurlModule* module = l.loaded.load()) return module;
  std::string reason = "the program's folder is unknown";
  const CurlModule* module = nullptr;
  if (!base_dir.empty()) module = open_module(base_dir / "lib" / kCurlModuleFile, reason);
  if (!module && !l.test_folder.empty()) module = open_module(l.test_folder / kCurlModuleFile, reason);
  if (!module) {
    if (why) *why = reason;
    return nullptr;
  }
  l.loaded = module;
  return module;
}

void use_curl_module_folder_for_tests(const fs::path& folder) {
  Loader& l = loader();
  std::lock_guard lock(l.mutex);
  l.test_folder = folder;
}

}  // namespace vesk

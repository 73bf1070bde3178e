/*
 * Finds a function of a system library by name, loading the library on first use and remembering
 * its handle for later calls.
 */
#include "platform/windows/system_library.h"

#include <string>

#include "platform/windows/com_call.h"

#if defined(_WIN32)
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

#if defined(_WIN32)

void* system_export(std::string_view module, std::string_view function) {
  static std::mutex lock;
  // The transparent comparison lets find take a string_view without building a string. Handles are
  // never released, so addresses that callers keep in statics stay valid.
  static std::map<std::string, HMODULE, std::less<>> loaded;
  HMODULE library = nullptr;
  {
    // Held across the load as well, so two threads cannot both load and record the same module.
    std::lock_guard guard(lock);
    auto found = loaded.find(module);
    if (found != loaded.end()) {
      library = found->second;
    } else {
      std::wstring wide = to_wide(module);
      library = LoadLibraryW(wide.c_str());
      if (library == nullptr) {
        throw OsError("cannot load " + std::string(module) + ": error " + std::to_string(GetLastError()));
      }
      loaded.emplace(std::string(module), library);
    }
  }
  // Copied into a string because a string_view need not end in the NUL that GetProcAddress
  // expects.
  FARPROC address = GetProcAddress(library, std::string(function).c_str());
  if (address == nullptr) throw OsError(std::string(module) + " has no " + std::string(function));
  return reinterpret_cast<void*>(address);
}

#else

void* system_export(std::string_view module, std::string_view function) {
  throw OsError(std::string(module) + "." + std::string(function) + " exists only on Windows");
}

#endif

}  // namespace vesk::windows

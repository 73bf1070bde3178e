/*
 * Gathers facts about Windows and the running process, turning most failures into empty values so
 * that a report can still be filled in. The registry functions take a replaceable reader and pass
 * it through current_version_value, which absorbs exceptions. The others call system functions
 * found by name at run time and keep the address in a static, so the lookup is done once it has
 * succeeded.
 */
#include "platform/windows/system_identity.h"

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows/com_call.h"
#include "platform/windows/system_library.h"
#include "platform/windows/utf16.h"
#endif

namespace vesk::windows {

namespace {

// A value of the CurrentVersion key; a failing reader counts as missing.
std::optional<std::string> current_version_value(const RegistryReader& reader, std::string_view name) {
  try {
    return reader("HKEY_LOCAL_MACHINE", kCurrentVersionKeyPath, name);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

OsVersion os_version(const RegistryReader& read) {
  // The conditional makes a temporary, a copy when a reader was given, and the reference keeps it
  // alive until the function returns.
  const RegistryReader& reader = read ? read : RegistryReader(system_registry_value);
  return {current_version_value(reader, "DisplayVersion"), current_version_value(reader, "CurrentBuild")};
}

std::vector<DiagnosticValue> diagnostic_registry_values(const RegistryReader& read) {
  const RegistryReader& reader = read ? read : RegistryReader(system_registry_value);
  std::vector<DiagnosticValue> values;
  // The order here is the order of the result, and a missing value still adds its entry, so the
  // list has six entries whatever could be read.
  for (auto [key, name] :
       {std::pair{"product", "ProductName"}, std::pair{"edition", "EditionID"}, std::pair{"release", "DisplayVersion"},
        std::pair{"build", "CurrentBuild"}, std::pair{"ubr", "UBR"}}) {
    values.push_back({key, current_version_value(reader, name)});
  }
  std::optional<std::string> runtime;
  // Caught separately so that a failure here empties this one entry and keeps the five gathered
  // before it.
  try {
    runtime = webview2_version(reader);
  } catch (...) {
    runtime.reset();
  }
  values.push_back({"webview2", runtime});
  return values;
}

#if defined(_WIN32)
std::optional<std::string> environment_value(const wchar_t* name) {
  static const auto read = system_function<decltype(&::GetEnvironmentVariableW)>("kernel32", "GetEnvironmentVariableW");
  std::wstring value(256, L'\0');
  for (;;) {
    // A length of 0 can mean a missing variable or an empty one. Clearing the last error first
    // makes sure that a "not found" comes from this call and not an earlier one.
    SetLastError(ERROR_SUCCESS);
    DWORD length = read(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success the length leaves out the final NUL; when the buffer is too small it is the size
    // needed, NUL included. A value of 300 characters first answers 301, then 300 in the enlarged
    // buffer. The loop also copes with a value that grows between two calls.
    if (length < value.size()) return from_wide(value.data(), length);
    value.assign(length, L'\0');  // the size it needs, its final NUL included
  }
}

std::optional<std::string> desktop_dir() {
  constexpr int kDesktopDirectory = 16;  // CSIDL_DESKTOPDIRECTORY
  using FolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, wchar_t*);
  try {
    // If the lookup throws, the static stays unset, so a later call tries again.
    static const auto folder_path = system_function<FolderPath>("shell32", "SHGetFolderPathW");
    wchar_t path[1024] = {};
    if (FAILED(folder_path(nullptr, kDesktopDirectory, nullptr, 0, path))) return std::nullopt;
    std::string text = from_wide(path, sizeof path / sizeof path[0]);
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const OsError&) {
    return std::nullopt;
  }
}

std::optional<std::string> program_file_name() {
  constexpr DWORD kCapacity = 32768;
  try {
    static const auto module_file_name =
        system_function<decltype(&::GetModuleFileNameW)>("kernel32", "GetModuleFileNameW");
    std::wstring name(kCapacity, L'\0');
    DWORD length = module_file_name(nullptr, name.data(), kCapacity);
    if (length == 0) return std::nullopt;
    // Only the characters reported as written are converted, not the rest of the large buffer.
    return from_wide(name.data(), length);
  } catch (const OsError&) {
    return std::nullopt;
  }
}

std::optional<std::uint32_t> process_handle_count() {
  try {
    static const auto handle_count =
        system_function<decltype(&::GetProcessHandleCount)>("kernel32", "GetProcessHandleCount");
    DWORD count = 0;
    // GetCurrentProcess gives a pseudo handle, which needs no closing.
    if (handle_count(GetCurrentProcess(), &count) == 0) return std::nullopt;
    return count;
  } catch (const OsError&) {
    return std::nullopt;
  }
}
#else
std::optional<std::string> desktop_dir() { return std::nullopt; }
std::optional<std::uint32_t> process_handle_count() { return std::nullopt; }
std::optional<std::string> program_file_name() { return std::nullopt; }
#endif

}  // namespace vesk::windows

#pragma once
// What the system tells about itself on Windows: the user's Desktop folder,
// the version of Windows and the registry facts of the diagnostic report,
// the program's own file and the handles it holds.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/webview_runtime.h"

namespace vesk::windows {

inline constexpr std::string_view kCurrentVersionKeyPath = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

struct OsVersion {
  std::optional<std::string> release;  // DisplayVersion, such as "23H2"
  std::optional<std::string> build;    // CurrentBuild, such as "22631"
};

// Both values from the local machine's CurrentVersion key; without a reader
// the system registry (nothing at all off Windows).
OsVersion os_version(const RegistryReader& read = {});

// One registry fact of the diagnostic report's system map ("windows").
struct DiagnosticValue {
  std::string key;
  std::optional<std::string> value;  // nothing: missing or unreadable
};

// The registry facts the diagnostic report's "windows" map carries beside
// its platform text, in this order: "product" (ProductName), "edition"
// (EditionID), "release" (DisplayVersion), "build" (CurrentBuild), "ubr"
// (the update build revision, UBR) from the local machine's CurrentVersion
// key, then "webview2" (the web-view runtime's version, webview2_version).
// Without a reader the system registry (nothing at all off Windows). A
// failing reader counts as a missing value.
std::vector<DiagnosticValue> diagnostic_registry_values(const RegistryReader& read = {});

// The number of handles this process holds open (GetProcessHandleCount),
// for the playback health line; nothing when the system does not answer,
// and always off Windows.
std::optional<std::uint32_t> process_handle_count();

#if defined(_WIN32)
// The value of the environment variable `name` of this process (the system's
// wide environment, in UTF-8); nothing when it is not set.
std::optional<std::string> environment_value(const wchar_t* name);
#endif

// The shell's Desktop folder; nothing when the call fails, the text is empty,
// or off Windows.
std::optional<std::string> desktop_dir();

// The file name of the running program as the system gives it
// (GetModuleFileNameW, up to 32768 characters); nothing when it answers 0,
// and always off Windows, where the caller works it out from argv[0].
std::optional<std::string> program_file_name();

}  // namespace vesk::windows

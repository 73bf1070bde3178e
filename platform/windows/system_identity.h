#pragma once
// What the system tells about itself on Windows: the user's Desktop folder
// and the version of Windows, for the diagnostic report.
#include <optional>
#include <string>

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

// The shell's Desktop folder; nothing when the call fails, the text is empty,
// or off Windows.
std::optional<std::string> desktop_dir();

// The file name of the running program as the system gives it
// (GetModuleFileNameW, up to 32768 characters); nothing when it answers 0,
// and always off Windows, where the caller works it out from argv[0].
std::optional<std::string> program_file_name();

}  // namespace vesk::windows

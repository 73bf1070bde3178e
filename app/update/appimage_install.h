#pragma once
// Putting a verified AppImage in the place of another one, and the command
// that relaunches it once this process has ended. Used by the install command
// and by the start of a newer AppImage while an older one runs.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk {

// The relaunch shell's script: $0 is the AppImage, $1 the process to outlive.
inline constexpr const char* kRelaunchScript = "while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done; exec \"$0\"";

// {"sh", "-c", kRelaunchScript, target, pid in decimal}.
std::vector<std::string> relaunch_command(const std::filesystem::path& target, pid_t pid);

// Copies `new_path` to "<target>.new" beside `target` (created afresh, owner
// only until it is complete), sets mode 0755, fsyncs it and renames it onto
// `target` in one step. On failure the sibling is removed, `target` is left
// untouched and the error (std::filesystem::filesystem_error) is thrown.
// Returns relaunch_command(target, this process). Starts no process.
std::vector<std::string> install_appimage_update(const std::filesystem::path& new_path,
                                                 const std::filesystem::path& target);

}  // namespace vesk

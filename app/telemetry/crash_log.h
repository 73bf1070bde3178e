#pragma once
// The crash log, crash_log.txt in the data folder: UTF-8 blocks, each opening
// with "=== <local time> [<place>] Vesk <version or ?>" and followed by the
// failure's text. Places: "main" (an exception out of the main thread),
// "thread <name>" (out of any other thread), and the crash guard's "boot"
// and "native".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Appends one block: the trace (when given), then "<type>: <failure>".
// Never fails.
void write_crash_log(const std::filesystem::path& data_dir, std::string_view type, std::string_view failure,
                     std::string_view traceback, std::string_view where = "main") noexcept;

// From here on, an exception that escapes the main thread and a failure that
// escapes any other thread (see threads.h) are written to the crash log of
// `data_dir` and then passed on to the handler they replaced. A failure in a
// thread other than the main one ends only that thread.
void install_crash_hooks(const std::filesystem::path& data_dir);

// Blocks of a crash-log text, split at each line that begins with "=== ".
std::vector<std::string> split_crash_blocks(std::string_view text);

// This program's version ("1.2.3") from VERSION in `base` (the program's
// folder when absent), or nothing when that file is missing or invalid.
std::optional<std::string> app_version(const std::optional<std::filesystem::path>& base = std::nullopt);

}  // namespace vesk

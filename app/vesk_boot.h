#pragma once
// The crash guard, installed as the very first thing the program does:
//   1. it turns the fault dumps left by dead processes of an unclean previous
//      run into "native" blocks of crash_log.txt, and deletes those dumps;
//   2. it keeps a fault handler writing the stacks of the process's threads
//      into telemetry/fault-<pid>.txt for the whole run (a clean exit closes
//      and deletes that file);
//   3. until the application installs its own crash hooks, it is the handler
//      of uncaught exceptions: it appends a "boot" block to the crash log and
//      sends an instant report to the backend service.
// No operation of the guard lets a failure reach its caller, and the guard
// needs nothing of Qt.
#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::vesk_boot {

inline constexpr int kSendTimeoutS = 5;
// Codes of exceptions that the program caught after their dump was written:
// a dump whose head line carries one is no crash.
inline constexpr std::array<std::string_view, 1> kCaughtCodes = {"0xe24c4a02"};

// The backend service (settings; empty turns the report off).
std::string supabase_url();
std::string supabase_key();

void install(const std::optional<std::filesystem::path>& home = std::nullopt) noexcept;
// Hands the uncaught-exception handler back; the fault handler stays on.
void uninstall() noexcept;
// At a clean exit: fault handler off, dump file closed and deleted.
void close() noexcept;

// Native blocks added to d/crash_log.txt from the dumps of dead processes.
int collect_faults(const std::filesystem::path& d);

// VESK_DATA_DIR when set and not empty, else the data root of `home` (the
// user's home folder when absent or empty).
std::filesystem::path data_dir(const std::optional<std::filesystem::path>& home = std::nullopt);
std::filesystem::path base_dir();
// The VERSION file of `base`: digits with exactly two "." ("1.2.3"; "1..2"
// counts), else nothing.
std::optional<std::string> read_version(const std::filesystem::path& base);
std::optional<std::string> program_version();

// "=== <local time YYYY-MM-DDTHH:MM:SS> [<where>] Vesk <version or ?>\n" + text.
std::string format_crash_block(std::string_view where, std::string_view text);
// The same with the version the caller read (the hooks' stricter one).
std::string format_crash_block(std::string_view where, std::string_view text,
                               const std::optional<std::string>& version);
// Appends one block to d/crash_log.txt in a single write; false on failure.
bool append_crash_block(const std::filesystem::path& d, std::string_view block) noexcept;

bool pid_alive(pid_t pid);
// The user's home folder replaced by "~" (by "%USERPROFILE%" when it does not
// start with "/"); a home of 3 characters or fewer is left alone.
std::string scrub(std::string_view text);
std::string scrub(std::string_view text, std::string_view home);

// Where and how the instant report goes.
struct ReportEndpoint {
  std::string url;                  // supabase_url
  std::string key;                  // supabase_key
  std::filesystem::path ca_bundle;  // the CA bundle shipped with the program
};
ReportEndpoint default_endpoint();

// Posts the instant crash report; true when the service accepted it (2xx),
// after which telemetry/state.json's crash_log_size is the crash log's size.
bool send_crash_report(const std::filesystem::path& d, const std::string& block, const std::string& message,
                       const ReportEndpoint& endpoint = default_endpoint());

// The uncaught-exception handler (a terminate handler) while installed.
[[noreturn]] void terminate_hook() noexcept;

// The exception being handled as a report: its trace, most recent call last,
// then "<type>: <message>". For use inside a terminate handler, where the
// stack still shows where the exception was thrown.
std::string format_uncaught_exception();

}  // namespace vesk::vesk_boot

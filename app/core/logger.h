#pragma once
// The application log: one logger ("vesk", level INFO) writing app.log in the
// data folder, rotated at 5 MiB with two backups. Lines read
//   "2024-05-01 12:00:00 [WARNING] message"
// with local time in whole seconds. Every part of the program logs through
// app_log(); until the file is opened, WARNING and above go to stderr.
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vesk {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

class Logger {
 public:
  static constexpr std::uintmax_t kMaxBytes = 5'242'880;
  static constexpr int kBackupCount = 2;

  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Opens `file` for appending unless a file is already attached (a second
  // set-up adds nothing). Throws std::system_error when it cannot be opened.
  void attach(const std::filesystem::path& file);
  // Closes the current file and opens `file`; for the child processes and
  // tests that need the log elsewhere.
  void reattach(const std::filesystem::path& file);
  bool attached() const;
  std::filesystem::path file() const;

  // `details` (a trace, a failure's context) follows the line on lines of its own.
  void log(LogLevel level, std::string_view message, std::string_view details = {});
  void info(std::string_view m) { log(LogLevel::Info, m); }
  void warning(std::string_view m) { log(LogLevel::Warning, m); }
  void error(std::string_view m, std::string_view details = {}) { log(LogLevel::Error, m, details); }
  void critical(std::string_view m, std::string_view details = {}) { log(LogLevel::Critical, m, details); }

 private:
  void open_locked(const std::filesystem::path& file);
  void rotate_locked();

  mutable std::mutex mutex_;
  std::FILE* stream_ = nullptr;
  std::filesystem::path path_;
};

// The process-wide logger "vesk".
Logger& app_log();

// Attaches app_log() to `log_file` once and returns it.
Logger& setup_app_logger(const std::filesystem::path& log_file);

// "INFO", "WARNING", ...
const char* level_name(LogLevel level);

}  // namespace vesk

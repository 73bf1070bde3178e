/*
 * Formats log records, masks secrets in them and appends them to a size-limited file shared by all
 * threads. A record is built before the mutex is taken; the lock then covers the size check, a
 * possible rotation and the write. The methods ending in _locked expect the caller to hold mutex_,
 * which is not recursive. A null stream_ means no file is open, and records then go to stderr or
 * are dropped.
 */
#include "app/core/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "app/core/secret_mask.h"

namespace vesk {

namespace {

// Appends to `file`, created owner-only; a log of an earlier version loses
// its group and other permissions.
std::FILE* open_private_log(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, "a");
  // A successful fdopen hands the descriptor to the stream; after a failure it is still ours to
  // close.
  if (!f) ::close(fd);
  return f;
}

}  // namespace

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
  }
  // Reached only by a value cast from outside the enumerators.
  return "INFO";
}

Logger::~Logger() {
  std::lock_guard lock(mutex_);
  if (stream_) std::fclose(stream_);
}

void Logger::open_locked(const std::filesystem::path& file) {
  std::FILE* f = open_private_log(file);
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot open log " + file.string());
  stream_ = f;
  path_ = file;
}

void Logger::attach(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (stream_) return;
  open_locked(file);
}

void Logger::reattach(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (stream_) std::fclose(stream_);
  // open_locked may throw; clearing the pointer first keeps a closed stream from being used or
  // closed again.
  stream_ = nullptr;
  open_locked(file);
}

bool Logger::attached() const {
  std::lock_guard lock(mutex_);
  return stream_ != nullptr;
}

std::filesystem::path Logger::file() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void Logger::rotate_locked() {
  std::fclose(stream_);
  stream_ = nullptr;
  std::error_code ec;
  auto backup = [&](int n) { return std::filesystem::path(path_.string() + "." + std::to_string(n)); };
  std::filesystem::remove(backup(kBackupCount), ec);
  // Goes from the oldest down so that no backup overwrites one not yet moved: with two backups, .2
  // is removed, .1 becomes .2, and the live file then becomes .1.
  for (int n = kBackupCount - 1; n >= 1; --n) {
    if (std::filesystem::exists(backup(n), ec)) std::filesystem::rename(backup(n), backup(n + 1), ec);
  }
  std::filesystem::rename(path_, backup(1), ec);
  stream_ = open_private_log(path_);
}

void Logger::log(LogLevel level, std::string_view message, std::string_view details) {
  if (level < LogLevel::Info) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // Nothing a user typed or a tool echoed puts a password into the log.
  std::string record = std::string(stamp) + " [" + level_name(level) + "] " + mask_secrets(message);
  if (!details.empty()) {
    record += '\n';
    record += mask_secrets(details);
    // Details that end in a newline would otherwise leave a blank line after the record.
    if (record.back() == '\n') record.pop_back();
  }
  record += '\n';

  std::lock_guard lock(mutex_);
  if (!stream_) {
    if (level >= LogLevel::Warning) std::fwrite(record.data(), 1, record.size(), stderr);
    return;
  }
  // The size is asked of the open file, so text already there from earlier runs counts. 5,242,800
  // bytes plus an 80-byte record reaches the limit and rotates first; an empty file never rotates,
  // however long the record.
  struct stat st {};
  if (::fstat(fileno(stream_), &st) == 0 && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) + record.size() >= kMaxBytes) {
    rotate_locked();
    if (!stream_) {
      std::fprintf(stderr, "--- Logging error ---\ncannot reopen %s\n", path_.c_str());
      return;
    }
  }
  if (std::fwrite(record.data(), 1, record.size(), stream_) != record.size() || std::fflush(stream_) != 0) {
    std::fprintf(stderr, "--- Logging error ---\n%s", record.c_str());
    // Clears the sticky error flag so that later records are tried again.
    std::clearerr(stream_);
  }
}

Logger& app_log() {
  // Never destroyed: detached threads may still log while the process exits.
  static Logger* logger = new Logger();
  return *logger;
}

Logger& setup_app_logger(const std::filesystem::path& log_file) {
  Logger& logger = app_log();
  logger.attach(log_file);
  return logger;
}

}  // namespace vesk

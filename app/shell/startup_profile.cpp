/*
 * Collects timed marks during a start and writes them to a profile, next to a separate trace log.
 * The marks sit in one shared list behind a mutex, with times counted from an origin set by
 * whichever comes first, startup_clock_start() or a mark. Writing the profile copies the marks and
 * formats the copy, so marks can be added meanwhile. Trace lines do not use the list: each one
 * opens, appends to and closes the log.
 */
#include "app/shell/startup_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "app/core/folders.h"
#include "app/core/ignore_error.h"

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// `mutex` guards the origin and the marks and is held only briefly; `write_mutex` is held across
// the file write, so slow disk access does not block startup_mark().
struct MarkList {
  std::mutex mutex;
  std::optional<Clock::time_point> t0;
  std::vector<StartupMark> marks;
  std::mutex write_mutex;  // two profile writes never interleave in the file
};

// Leaked: command and event threads may still take marks while the process ends.
MarkList& mark_list() {
  static MarkList* list = new MarkList();
  return *list;
}

std::string format_line_number(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10.1f", value);
  return buf;
}

// Pads to 50 characters so the times line up: "TOTAL" gets 45 dots. A longer label is kept whole
// and shifts its own line.
std::string dotted(const std::string& label) {
  if (label.size() >= 50) return label;
  return label + std::string(50 - label.size(), '.');
}

// A diagnostic file of the data folder, owner-only from its first line
// (the folder is tightened at a later start, the file must not wait for it).
std::FILE* open_private(const std::filesystem::path& file, int how) {
  // The mode given to open() counts only when the file is created; the fchmod() that follows also
  // narrows a file that already exists.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, how == O_APPEND ? "a" : "w");
  // On success the stream owns the descriptor and fclose() closes it; only when fdopen() fails
  // must it be closed by hand.
  if (!f) ::close(fd);
  return f;
}

void append_trace_line(const char* tag, std::string_view msg) {
  std::string line = "[" + startup_time_text(std::chrono::system_clock::now()) + "] [" + tag + "] ";
  line.append(msg);
  line += '\n';
  std::FILE* f = open_private(startup_log_file(), O_APPEND);
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot open " + startup_log_file().string());
  bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  // Kept before fclose(), which may overwrite errno. The close is checked too because buffered
  // text may reach the file only then, and a full disk would show up there.
  int saved = errno;
  bool closed = std::fclose(f) == 0;
  if (!written || !closed)
    throw std::system_error(written ? errno : saved, std::generic_category(),
                            "cannot write " + startup_log_file().string());
}

}  // namespace

void startup_clock_start() {
  auto& list = mark_list();
  std::lock_guard lock(list.mutex);
  if (!list.t0) list.t0 = Clock::now();
}

void startup_mark(std::string_view label) {
  // Taken before the lock, so time spent waiting for another thread is not counted in the mark.
  auto now = Clock::now();
  auto& list = mark_list();
  std::lock_guard lock(list.mutex);
  if (!list.t0) list.t0 = now;
  double ms = std::chrono::duration<double, std::milli>(now - *list.t0).count();
  list.marks.push_back({std::string(label), ms});
}

std::vector<StartupMark> startup_marks() {
  auto& list = mark_list();
  std::lock_guard lock(list.mutex);
  return list.marks;
}

std::string startup_time_text(std::chrono::system_clock::time_point when) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  long fraction = static_cast<long>(micros % 1000000);
  // Division rounds toward zero, so times before 1970 need a correction: -1 microsecond gives 0
  // seconds and -1, which becomes -1 second and 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string text = buf;
  if (fraction != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ld", fraction);
    text += frac;
  }
  return text;
}

std::string format_startup_profile(const std::vector<StartupMark>& marks, const std::string& date_text,
                                   const std::optional<std::string>& gpu_flags) {
  std::string out = "=== Vesk Startup Profile ===\n";
  out += "Date: " + date_text + "\n";
  out += "GPU Flags: " + gpu_flags.value_or("N/A") + "\n\n";
  // Each line shows the step since the previous mark and the running total: marks at 12.0 and 30.5
  // print +12.0 and +18.5. The first step counts from the origin.
  double prev = 0;
  for (const auto& m : marks) {
    out += "  " + dotted(m.label) + " +" + format_line_number(m.elapsed_ms - prev) +
           " ms  (total: " + format_line_number(m.elapsed_ms) + " ms)\n";
    prev = m.elapsed_ms;
  }
  if (!marks.empty()) {
    out += "\n  " + dotted("TOTAL") + " " + format_line_number(marks.back().elapsed_ms) + " ms\n";
  }
  return out;
}

void write_startup_profile() {
  try {
    auto& list = mark_list();
    // Taken before the marks are copied, so of two concurrent writers the later one has the newer
    // list and its file is the one that stays.
    std::lock_guard write_lock(list.write_mutex);
    std::vector<StartupMark> marks = startup_marks();
    const char* flags = std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
    std::string text = format_startup_profile(marks, startup_time_text(std::chrono::system_clock::now()),
                                              flags ? std::optional<std::string>(flags) : std::nullopt);
    std::filesystem::path file = app_folders().documents_dir / "startup_profile.txt";
    std::FILE* f = open_private(file, O_TRUNC);
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  } catch (...) {
    ignore_error("a diagnostic file never stops the start");
  }
}

std::filesystem::path startup_log_file() { return app_folders().documents_dir / "startup_debug.txt"; }

void log_main(std::string_view msg) { append_trace_line("MAIN", msg); }

void trace(std::string_view msg) {
  try {
    append_trace_line("TRACE", msg);
  } catch (...) {
    ignore_error("the start trace is a diagnostic: a start never stops because it cannot be written");
  }
}

}  // namespace vesk

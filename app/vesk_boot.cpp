/*
 * Records crashes in the data folder's crash_log.txt. An uncaught exception reaches
 * terminate_hook, which writes its block and sends the report at once. A native crash can only
 * leave text in this process's fault file, which collect_faults turns into a block at a later
 * start. install sets up both ways and has to run first, since the hook writes nothing until the
 * data folder is known; close removes the fault file at an orderly end.
 */
#include "app/vesk_boot.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/boot/fault_handler.h"
#include "app/core/folders.h"
#include "app/core/service_settings.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "platform/identity.h"

namespace fs = std::filesystem;

namespace vesk::vesk_boot {
namespace {

// The guard's state, one per process.
struct State {
  std::mutex mutex;
  std::optional<fs::path> dir;  // the data folder, once install derived it
  int fault_fd = -1;            // the open dump file, until close
  fs::path fault_path;
  std::terminate_handler replaced = nullptr;  // the runtime's handler
};

State& state() {
  static auto* s = new State();  // never destroyed: the hook may run during exit
  return *s;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The head is lowered before the search, so the entries of kCaughtCodes have to be lower case to
// match.
bool head_is_caught(std::string_view head) {
  std::string lower = to_lower_ascii(head);
  return std::any_of(kCaughtCodes.begin(), kCaughtCodes.end(),
                     [&](std::string_view code) { return lower.find(code) != std::string::npos; });
}

bool is_blank(std::string_view line) { return trim_unicode(line).empty(); }

// The native block body of one dump file, or nothing when it holds no crash.
std::optional<std::string> native_body(const std::vector<std::string>& lines) {
  // A head is an unindented line containing "fatal" in any case; it opens one dump within the
  // file. Without a head the whole file counts as one dump, with its first line as the head, so
  // `lines` must not be empty.
  std::vector<std::size_t> heads;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(' ') && to_lower_ascii(lines[i]).find("fatal") != std::string::npos) heads.push_back(i);
  }
  std::size_t begin = 0, end = lines.size();
  if (!heads.empty()) {
    std::optional<std::size_t> chosen;
    for (std::size_t k = 0; k < heads.size(); ++k)
      if (!head_is_caught(lines[heads[k]])) chosen = k;
    if (!chosen) return std::nullopt;
    begin = heads[*chosen];
    end = *chosen + 1 < heads.size() ? heads[*chosen + 1] : lines.size();
  }
  std::string body;
  for (std::size_t i = begin + 1; i < end; ++i)
    if (!is_blank(lines[i])) body += lines[i] + "\n";
  // The head goes below its stack lines, so the block ends with the reason, as a block from
  // format_uncaught_exception does.
  body += lines[begin] + "\n";
  return body;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
  return out;
}

// The demangler allocates its result with malloc, hence std::free. A name it cannot decode is
// returned unchanged.
std::string demangle(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : symbol;
}

// "binary(mangled+0x1f) [0x55..]" with the function name demangled.
std::string readable_frame(std::string frame) {
  // The plus sign is searched from the bracket on, so one in the binary's path is not mistaken for
  // the offset. In "vesk(_Z3foov+0x1f)" the bracket is at 4 and the plus at 12, and the name
  // between becomes "foo()". A frame without a name, "vesk(+0x1f)", stays as it is.
  auto open = frame.find('('), plus = frame.find('+', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
    frame = frame.substr(0, open + 1) + demangle(frame.substr(open + 1, plus - open - 1)) + frame.substr(plus);
  return frame;
}

}  // namespace

std::string supabase_url() { return service_setting("SUPABASE_URL"); }
std::string supabase_key() { return service_setting("SUPABASE_KEY"); }

// VESK_DATA_DIR wins even over a given `home`; an empty `home` counts as none.
fs::path data_dir(const std::optional<fs::path>& home) {
  std::string documents = env_or_empty("VESK_DATA_DIR");
  if (!documents.empty()) return documents;
  fs::path base = home && !home->empty() ? *home : home_dir();
  return identity::data_root(base);
}

fs::path base_dir() { return get_base_dir(); }

std::optional<std::string> read_version(const fs::path& base) {
  try {
    std::string text = trim_unicode(read_text(base / "VERSION"));
    // Exactly two dots and otherwise only ASCII digits: "1.12.3" passes, "1.2" and "1.2.3-rc1" do
    // not.
    if (!is_valid_utf8(text) || std::count(text.begin(), text.end(), '.') != 2) return std::nullopt;
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != '.'; });
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> program_version() { return read_version(base_dir()); }

std::string format_crash_block(std::string_view where, std::string_view text) {
  return format_crash_block(where, text, program_version());
}

// Adds no newline after `text`, so the text has to bring its own or the next block starts on its
// last line.
std::string format_crash_block(std::string_view where, std::string_view text,
                               const std::optional<std::string>& version) {
  return "=== " + local_timestamp() + " [" + std::string(where) + "] Vesk " + version.value_or("?") + "\n" +
         std::string(text);
}

bool append_crash_block(const fs::path& d, std::string_view block) noexcept {
  try {
    // O_APPEND puts each write at the file's current end, so earlier blocks survive even when
    // another process appends too.
    int fd = ::open((d / "crash_log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !block.empty()) {
      ssize_t n = ::write(fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      // A write may take only part of the block, and the loop then sends the rest. A result of 0
      // counts as failure, which keeps the loop from spinning.
      ok = n > 0;
      if (ok) block.remove_prefix(static_cast<std::size_t>(n));
    }
    // The close comes first in the expression so that the descriptor is released after a failed
    // write too.
    return ::close(fd) == 0 && ok;
  } catch (...) {
    return false;
  }
}

// Signal 0 only tests for the process. Only ESRCH means it is gone; a refusal for lack of
// permission still proves that it exists.
bool pid_alive(pid_t pid) { return !(::kill(pid, 0) != 0 && errno == ESRCH); }

std::string scrub(std::string_view text) { return scrub(text, home_dir().string()); }

std::string scrub(std::string_view text, std::string_view home) {
  std::string out(text);
  // A very short home such as "/" would match all over the text, so nothing is replaced then.
  if (home.size() <= 3) return out;
  std::string replacement = home.starts_with('/') ? "~" : "%USERPROFILE%";
  // The search resumes behind the replacement, so inserted text is not scanned again. With home
  // "/home/u", "/home/u/x" becomes "~/x".
  for (std::size_t at = out.find(home); at != std::string::npos; at = out.find(home, at + replacement.size()))
    out.replace(at, home.size(), replacement);
  return out;
}

// Returns the number of blocks added to the log. Dumps are reported only if session.json still
// exists, the sign of an unclean end; otherwise they are just deleted. A missing telemetry folder
// throws, which is why install creates it first.
int collect_faults(const fs::path& d) {
  fs::path t = d / "telemetry";
  int added = 0;
  bool unclean = fs::exists(t / "session.json");
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(t)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("fault-") && name.ends_with(".txt")) dumps.push_back(entry.path());
  }
  std::sort(dumps.begin(), dumps.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (const fs::path& dump : dumps) {
    std::string name = dump.filename().string();
    // Cuts out what lies between the first "-" and the 4 characters of ".txt": "fault-1234.txt"
    // has 14 characters, 14 - 5 - 1 - 4 leaves 4, giving "1234".
    std::string id = name.substr(name.find('-') + 1, name.size() - name.find('-') - 1 - 4);
    // At most 9 digits always fit a 32-bit pid, and std::stol cannot throw on them.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(id));
    // A living process may still be writing to its dump, so the file waits for a later start.
    if (pid == ::getpid() || pid_alive(pid)) continue;
    try {
      std::vector<std::string> lines = split_lines_unicode(trim_unicode_end(utf8_with_replacement(read_text(dump))));
      if (unclean && !lines.empty()) {
        if (auto body = native_body(lines)) {
          // When the log cannot be written, the dump is kept and tried again at the next start.
          if (!append_crash_block(d, format_crash_block("native", *body))) continue;
          ++added;
        }
      }
      fs::remove(dump);
    } catch (...) {
      // Left in place; the next start tries again.
    }
  }
  return added;
}

void install(const std::optional<fs::path>& home) noexcept {
  State& s = state();
  std::lock_guard lock(s.mutex);
  try {
    fs::path d = data_dir(home);
    fs::create_directories(d / "telemetry");
    // Set before the hook is installed, because the hook skips its report without a folder.
    s.dir = d;
    std::terminate_handler previous = std::set_terminate(terminate_hook);
    // On a second install the previous handler is the hook itself; storing it would lose the
    // runtime's handler.
    if (previous != terminate_hook) s.replaced = previous;
    collect_faults(d);
    fs::path dump = d / "telemetry" / ("fault-" + std::to_string(::getpid()) + ".txt");
    int fd = ::open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The descriptor stays open until close, since the fault handler is given the descriptor and
    // not the path.
    s.fault_fd = fd;
    s.fault_path = dump;
    boot::enable_fault_handler(fd);
  } catch (...) {
    // The guard never stops the program from starting.
  }
}

void uninstall() noexcept {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A handler that someone else set after install is left in place.
  if (std::get_terminate() == terminate_hook && s.replaced) std::set_terminate(s.replaced);
}

void close() noexcept {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.fault_fd < 0) return;
  try {
    // The handler goes first, so it cannot write to a descriptor that is closed or already reused
    // for another file.
    boot::disable_fault_handler();
    ::close(s.fault_fd);
    fs::remove(s.fault_path);
  } catch (...) {
    // The crash guard works without the log: a fault file left behind is collected at the next start.
  }
  s.fault_fd = -1;
  s.fault_path.clear();
}

std::string format_uncaught_exception() {
  std::string type = current_exception_type_name();
  std::string message;
  try {
    // Rethrowing is the way to reach the message of an exception whose type is not known here.
    if (std::current_exception()) std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    // Not a standard exception: it has no message to show.
  }
  void* frames[64];
  int count = backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
  // Above the throw lie this handler and the C++ runtime's way to it: start
  // after the runtime's frames (the throw, std::terminate).
  int first = 1;
  Dl_info runtime{};
  if (::dladdr(reinterpret_cast<void*>(&abi::__cxa_throw), &runtime) != 0) {
    int i = 0;
    Dl_info frame{};
    // Compares load addresses to tell whether a frame lies in the library that holds __cxa_throw.
    // If frames 0 and 1 are this guard's and 2 to 4 the runtime's, `first` becomes 5, the function
    // that threw.
    auto in_runtime = [&](int k) { return ::dladdr(frames[k], &frame) != 0 && frame.dli_fbase == runtime.dli_fbase; };
    while (i < count && !in_runtime(i)) ++i;
    while (i < count && in_runtime(i)) ++i;
    if (i < count) first = i;
  }
  std::string text = "Traceback (most recent call last):\n";
  // Printed from the outermost frame inwards, so the throwing function stands last, next to the
  // message. If the symbols could not be obtained, the frames are left out.
  for (int i = count - 1; symbols && i >= first; --i) text += "  " + readable_frame(symbols.get()[i]) + "\n";
  if (type.empty()) return text + "std::terminate called without an active exception\n";
  return text + type + (message.empty() ? "" : ": " + message) + "\n";
}

void terminate_hook() noexcept {
  State& s = state();
  try {
    std::optional<fs::path> d;
    {
      // Held only for the copy, so that formatting and sending do not block other users of the
      // state.
      std::lock_guard lock(s.mutex);
      d = s.dir;
    }
    if (d) {
      std::string text = format_uncaught_exception();
      std::string block = format_crash_block("boot", text);
      append_crash_block(*d, block);
      std::vector<std::string> lines = split_lines_unicode(trim_unicode(text));
      // The last line, type and message, serves as the report's summary.
      send_crash_report(*d, block, lines.empty() ? std::string() : trim_unicode(lines.back()));
    }
  } catch (...) {
    // The crash guard's terminate handler: the program is failing, nothing is left to tell.
  }
  // The block is written: the abort that follows is no new crash.
  boot::skip_abort_dump();
  std::terminate_handler next = s.replaced;
  // The replaced handler normally ends the process; the abort below covers one that is missing or
  // returns.
  if (next && next != terminate_hook) next();
  std::abort();
}

}  // namespace vesk::vesk_boot

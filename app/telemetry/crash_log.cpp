#include "app/telemetry/crash_log.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "app/boot/fault_handler.h"
#include "app/core/secret_mask.h"
#include "app/core/threads.h"
#include "app/vesk_boot.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

struct Hooks {
  std::mutex mutex;
  fs::path data_dir;
  std::terminate_handler replaced_terminate = nullptr;
  UnhandledFailureHook replaced_thread_hook = nullptr;
};

Hooks& hooks() {
  static auto* h = new Hooks();  // never destroyed: hooks may run during exit
  return *h;
}

fs::path hooked_dir() {
  std::lock_guard lock(hooks().mutex);
  return hooks().data_dir;
}

[[noreturn]] void on_main_thread_failure() noexcept {
  try {
    std::string text = vesk_boot::format_uncaught_exception();
    vesk_boot::append_crash_block(hooked_dir(), vesk_boot::format_crash_block("main", text, app_version()));
  } catch (...) {
    // The program is failing (a terminate handler): nothing is left to tell.
  }
  boot::skip_abort_dump();  // recorded already: the abort that follows is no new crash
  std::terminate_handler next = hooks().replaced_terminate;
  if (next && next != on_main_thread_failure) next();
  std::abort();
}

void on_thread_failure(const UnhandledFailure& failure) {
  std::string where = "thread " + (failure.thread_name.empty() ? std::string("?") : failure.thread_name);
  write_crash_log(hooked_dir(), failure.type, failure.what, {}, where);
  if (auto next = hooks().replaced_thread_hook) next(failure);
  else print_unhandled_failure(failure);
}

}  // namespace

void write_crash_log(const fs::path& data_dir, std::string_view type, std::string_view failure,
                     std::string_view traceback, std::string_view where) noexcept {
  try {
    std::string text(traceback);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += type;
    if (!failure.empty()) text += ": " + std::string(failure);
    text += '\n';
    // A failure's message may quote a command or a link with its password.
    vesk_boot::append_crash_block(data_dir, vesk_boot::format_crash_block(where, mask_secrets(text), app_version()));
  } catch (...) {
    // The program is failing: the crash log is the last record, with nothing left to tell of its own failure.
  }
}

void install_crash_hooks(const fs::path& data_dir) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.data_dir = data_dir;
  std::terminate_handler previous = std::set_terminate(on_main_thread_failure);
  if (previous != on_main_thread_failure) h.replaced_terminate = previous;
  UnhandledFailureHook previous_hook = set_unhandled_failure_hook(on_thread_failure);
  if (previous_hook != on_thread_failure) h.replaced_thread_hook = previous_hook;
}

std::vector<std::string> split_crash_blocks(std::string_view text) {
  // The text before the first header is a piece too (a block whose header
  // was cut off, or a collection that began inside one).
  std::vector<std::string> blocks;
  std::size_t start = 0;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t next = text.find('\n', line);
    next = next == std::string_view::npos ? text.size() : next + 1;
    if (text.substr(line).starts_with("=== ")) {
      if (line > start) blocks.emplace_back(text.substr(start, line - start));
      start = line;
    }
    line = next;
  }
  if (start < text.size()) blocks.emplace_back(text.substr(start));
  return blocks;
}

std::optional<std::string> app_version(const std::optional<fs::path>& base) {
  auto version = vesk_boot::read_version(base.value_or(vesk_boot::base_dir()));
  // Three numbers: the guard's rule also lets "1..2" through.
  if (version && (version->starts_with('.') || version->ends_with('.') || version->find("..") != std::string::npos))
    return std::nullopt;
  return version;
}

}  // namespace vesk

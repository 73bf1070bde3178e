#include "platform/environment.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/child_start.h"

namespace vesk::process {

namespace {

// The kernel's PF_EXITING flag, set as a thread starts to end: before a join
// of it returns, while the thread stays listed (and running) a little longer.
constexpr unsigned long kTaskExiting = 0x4;

// Whether the task is gone or on its way out: the flags word is the ninth
// field of its stat line, the seventh after the name in parentheses.
bool task_ending(const std::filesystem::path& task) {
  std::ifstream in(task / "stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 7; ++i) fields >> field;
  unsigned long flags = 0;
  if (!fields || std::from_chars(field.data(), field.data() + field.size(), flags).ec != std::errc()) return false;
  return (flags & kTaskExiting) != 0;
}

// The thread that forks every child never reads the environment (a child
// gets the copy its caller made): it is no reader to wait for.
bool is_process_starter(const std::filesystem::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  return std::getline(in, name) && name == detail::kStarterThreadName;
}

}  // namespace

std::size_t thread_count() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    if (!task_ending(it->path()) && !is_process_starter(it->path())) ++count;
  if (ec) throw std::runtime_error("cannot list /proc/self/task: " + ec.message());
  return count;
}

void set_environment_variable(const std::string& name, const std::string& value) {
  if (std::size_t threads = thread_count(); threads > 1) {
    throw std::logic_error("setenv(" + name + ") with " + std::to_string(threads) +
                           " threads running: the environment only changes before other threads start");
  }
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::system_error(errno, std::generic_category(), "setenv");
}

}  // namespace vesk::process

#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vesk::process {

std::size_t thread_count() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++count;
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

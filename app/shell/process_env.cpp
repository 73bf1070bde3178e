/*
 * Reads and changes the real process environment behind the Environment interface.
 */
#include "app/shell/process_env.h"

#include <cstdlib>

#include "platform/environment.h"

namespace vesk {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  // Copied at once, since a later setenv may invalidate getenv's pointer.
  return std::string(v);
}

void ProcessEnvironment::set(const std::string& name, const std::string& value) {
  process::set_environment_variable(name, value);
}

Environment& process_environment() {
  static ProcessEnvironment env;
  return env;
}

}  // namespace vesk

#include "app/shell/process_env.h"

#include <cstdlib>

namespace vesk {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void ProcessEnvironment::set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

Environment& process_environment() {
  static ProcessEnvironment env;
  return env;
}

}  // namespace vesk

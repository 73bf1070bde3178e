#include "app/core/service_settings.h"

#include <cstdlib>
#include <fstream>

#include "app/core/folders.h"
#include "app/core/text.h"

namespace vesk {

std::string service_setting(std::string_view name) { return service_setting(name, get_base_dir()); }

std::string service_setting(std::string_view name, const std::filesystem::path& folder) {
  std::string key(name);
  if (const char* value = std::getenv(key.c_str())) return value;
  std::ifstream in(folder / kServiceSettingsFile);
  std::string line;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    auto eq = text.find('=');
    if (eq != std::string::npos && trim(text.substr(0, eq)) == key) return trim(text.substr(eq + 1));
  }
  return {};
}

}  // namespace vesk

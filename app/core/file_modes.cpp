/*
 * Derives the mode for new user files from the umask the kernel reports in /proc.
 */
#include "app/core/file_modes.h"

#include <fstream>
#include <string>

namespace vesk {

mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Umask:")) continue;
    try {
      // The digits are octal: "0022" gives 022, so user_file_mode returns 0644.
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    } catch (const std::exception&) {
      break;
    }
  }
  return 022;
}

mode_t user_file_mode() { return 0666 & ~current_umask(); }

}  // namespace vesk

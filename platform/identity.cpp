/*
 * Answers the platform questions for Linux: the data folder follows XDG_DATA_HOME or the given
 * home, while the desktop folder, system version and registry queries have fixed empty answers.
 */
#include "platform/identity.h"

#include "app/core/folders.h"

namespace vesk::identity {

std::filesystem::path data_root(const std::filesystem::path& home) {
  std::string xdg = env_or_empty("XDG_DATA_HOME");
  if (!xdg.empty()) return std::filesystem::path(xdg) / "Vesk";
  return home / ".local" / "share" / "Vesk";
}

std::optional<std::filesystem::path> desktop_dir() { return std::nullopt; }

Json os_version() { return Json::object(); }

std::optional<std::string> reg_value(std::string_view, std::string_view, std::string_view) { return std::nullopt; }

}  // namespace vesk::identity

/*
 * Picks the user's data folder from the environment or the given home, without touching the disk.
 */
#include "platform/plateforme_identite.h"

#include "app/core/folders.h"

namespace vesk::plateforme_identite {

std::filesystem::path data_root(const std::filesystem::path& home) {
  std::string xdg = env_or_empty("XDG_DATA_HOME");
  if (!xdg.empty()) return std::filesystem::path(xdg) / "Vesk";
  return home / ".local" / "share" / "Vesk";
}

}  // namespace vesk::plateforme_identite

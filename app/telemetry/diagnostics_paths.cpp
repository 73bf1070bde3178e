/*
 * Tries three places in turn; a directory check that fails counts as "no such folder", so the
 * lookup falls through to home.
 */
#include "app/telemetry/diagnostics_paths.h"

#include "app/core/folders.h"
#include "platform/identity.h"

namespace vesk {

std::filesystem::path diag_desktop_dir() {
  if (auto named = identity::desktop_dir()) return *named;
  std::filesystem::path home = home_dir();
  std::error_code ec;
  if (std::filesystem::is_directory(home / "Desktop", ec)) return home / "Desktop";
  return home;
}

}  // namespace vesk

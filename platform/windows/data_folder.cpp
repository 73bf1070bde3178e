/*
 * Joins two fixed folder names to the given home path.
 */
#include "platform/windows/data_folder.h"

namespace vesk::windows {

std::filesystem::path data_root(const std::filesystem::path& home) { return home / "Documents" / "Vesk"; }

}  // namespace vesk::windows

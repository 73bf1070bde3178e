#pragma once
// Platform identity: where the user's data lives on this system.
#include <filesystem>

namespace vesk::plateforme_identite {

inline constexpr bool IS_WINDOWS = false;

// "$XDG_DATA_HOME/Vesk" when XDG_DATA_HOME is set and not empty (used as
// given, not expanded), else "<home>/.local/share/Vesk". Not created here.
std::filesystem::path data_root(const std::filesystem::path& home);

}  // namespace vesk::plateforme_identite

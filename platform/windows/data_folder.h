#pragma once
// Where the user's data lives on Windows.
#include <filesystem>

namespace vesk::windows {

// The folder "Vesk" in the folder "Documents" of `home` (the user's home
// folder, as the caller passes it); not created here.
std::filesystem::path data_root(const std::filesystem::path& home);

}  // namespace vesk::windows

#pragma once
// The program's own path: the absolute path of the running executable,
// recorded once at start-up. Copies of the program (the login window, the
// tool installer, a relaunch) and the desktop entries are started with it.
#include <filesystem>

namespace vesk {

// The recorded path; until the start-up sequence records one, the running
// executable as the kernel names it.
std::filesystem::path own_program_path();
void set_own_program_path(const std::filesystem::path& path);

}  // namespace vesk

#pragma once
// Modules of the program: shared objects in <base_dir>/lib that hold what a
// start does not need (a library and the ones it needs), loaded on first use
// and kept loaded for the process. Each module shows one entry function that
// returns a table of its entry points.
#include <filesystem>
#include <string>

namespace vesk {

// Loads <base_dir>/lib/<file> (else the tests' folder) and returns what its
// `entry` function gives when `accept` takes it; nullptr otherwise, with the
// reason in `why` when given.
const void* load_program_module(const std::filesystem::path& base_dir, const char* file, const char* entry,
                                bool (*accept)(const void* table), std::string* why);

// Test programs have no resource folder: the folder holding the build's
// modules, tried when <base_dir>/lib has none.
void use_module_folder_for_tests(const std::filesystem::path& folder);

}  // namespace vesk

// Part of every test and benchmark program: a test program has no resource
// folder of its own, so it loads the build's modules (HTTP, SQLite).
#include "app/core/program_module.h"

namespace {

[[maybe_unused]] const bool kModulesOfBuild = (vesk::use_module_folder_for_tests(VESK_TEST_BUILD_DIR "/lib"), true);

}  // namespace

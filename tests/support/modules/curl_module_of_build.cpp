// Part of every test and benchmark program: a test program has no resource
// folder of its own, so its HTTP requests load the build's module.
#include "app/core/curl_module.h"

namespace {

[[maybe_unused]] const bool kCurlModuleOfBuild =
    (vesk::use_curl_module_folder_for_tests(VESK_TEST_BUILD_DIR "/lib"), true);

}  // namespace

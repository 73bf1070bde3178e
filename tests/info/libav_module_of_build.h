#pragma once
// Loads the build's module of in-process media reading for the tests of a
// suite: the program finds it in its resource folder, which a test program
// does not have, and keeps it loaded once found.
#include <gtest/gtest.h>

#include "app/core/folders.h"
#include "app/info/probing/libav_probe.h"

namespace vesk::test {

inline void load_libav_module_of_build() {
  const char* build = VESK_TEST_BUILD_DIR;
  const AppFolders saved = app_folders();
  AppFolders with_build = saved;
  with_build.base_dir = build;
  set_app_folders(with_build);
  const LibavModule* module = libav_module();
  set_app_folders(saved);
  if (!module) ADD_FAILURE() << "no " << kLibavModuleFile << " under " << build << "/lib";
}

}  // namespace vesk::test

#pragma once
// A private data folder for the stores of the user's data (documents_dir and
// user_data_root point into it), with the log written inside it.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

class UserDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppFolders folders;
    folders.documents_dir = dir.path();
    folders.user_data_root = dir.path();
    set_app_folders(folders);
    app_log().reattach(dir / "app.log");
  }
  std::string log() const { return read_file(dir / "app.log"); }
  // Names in the data folder other than the log, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename() != "app.log") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir;
};

}  // namespace vesk::test

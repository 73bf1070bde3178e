#pragma once
// The desktop's opener stood in for GUI tests: an xdg-open in the GUI tests'
// own PATH folder while it lives, which writes the path it was given to
// `record` and ends with `status` (xdg-open's own: 0 opened, 4 the opening
// failed, ...).
#include <filesystem>
#include <string>

#include "tests/support/qt/gui_test.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

class StandInOpener {
 public:
  explicit StandInOpener(const std::filesystem::path& record, int status = 0) {
    write_file(program_,
               "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\nexit " + std::to_string(status) + "\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  ~StandInOpener() {
    std::error_code ec;
    std::filesystem::remove(program_, ec);
  }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

 private:
  std::filesystem::path program_ = gui_test_root() / "bin" / "xdg-open";
};

}  // namespace vesk::test

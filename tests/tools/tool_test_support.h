#pragma once
// A private set of application folders for one test: base_dir with its own
// tool folder, a data root whose "bin" is persistent_bin_dir, and the log in
// the same place. The previous folders come back afterwards.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/core/folders.h"
#include "app/core/logger.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

class ToolFolders {
 public:
  ToolFolders() : saved_(app_folders()) {
    base = tmp.path() / "base";
    own_bin = base / "bin";
    data = tmp.path() / "data";
    bin = data / "bin";
    std::filesystem::create_directories(own_bin);
    std::filesystem::create_directories(bin);
    AppFolders f;
    f.base_dir = base;
    f.user_data_root = data;
    f.documents_dir = data;
    f.persistent_bin_dir = bin;
    f.log_file = data / "app.log";
    f.sessions_dir = data / "sessions";
    set_app_folders(f);
    app_log().reattach(f.log_file);
  }
  ~ToolFolders() { set_app_folders(saved_); }

  std::string log() const { return read_file(data / "app.log"); }

  TempDir tmp;
  std::filesystem::path base, own_bin, data, bin;

 private:
  AppFolders saved_;
};

// Writes an executable file (mode 0755).
inline void write_executable(const std::filesystem::path& path, const std::string& text) {
  write_file(path, text);
  ::chmod(path.c_str(), 0755);
}

}  // namespace vesk::test

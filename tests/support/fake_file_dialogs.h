#pragma once
// File dialogs of a main window that is not there: each answers what the
// test set and remembers how it was opened.
#include <optional>
#include <string>
#include <vector>

#include "app/core/file_dialogs.h"

namespace vesk::test {

class FakeFileDialogs : public FileDialogs {
 public:
  std::optional<std::string> answer;  // of open_file, save_file and choose_folder
  std::vector<std::string> answers;   // of open_files
  int opened = 0;
  std::string directory, proposed_name;
  std::vector<std::string> filters;

  std::optional<std::string> open_file(const std::string& dir, const std::vector<std::string>& f) override {
    record(dir, "", f);
    return answer;
  }
  std::vector<std::string> open_files(const std::string& dir, const std::vector<std::string>& f) override {
    record(dir, "", f);
    return answers;
  }
  std::optional<std::string> save_file(const std::string& dir, const std::string& name,
                                       const std::vector<std::string>& f) override {
    record(dir, name, f);
    return answer;
  }
  std::optional<std::string> choose_folder(const std::string& dir) override {
    record(dir, "", {});
    return answer;
  }

 private:
  void record(const std::string& dir, const std::string& name, const std::vector<std::string>& f) {
    ++opened;
    directory = dir;
    proposed_name = name;
    filters = f;
  }
};

}  // namespace vesk::test

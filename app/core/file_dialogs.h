#pragma once
// Native file dialogs of the main window. The web-view layer implements this
// on the GUI thread while the calling command thread waits; tests use fakes.
// Filters read "Description (*.a;*.b)", for example "JSON Files (*.json)".
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Each returns nothing when the user cancels.
  virtual std::optional<std::string> open_file(const std::string& directory,
                                               const std::vector<std::string>& filters) = 0;
  virtual std::vector<std::string> open_files(const std::string& directory,
                                              const std::vector<std::string>& filters) = 0;
  virtual std::optional<std::string> save_file(const std::string& directory, const std::string& proposed_name,
                                               const std::vector<std::string>& filters) = 0;
  virtual std::optional<std::string> choose_folder(const std::string& directory) = 0;
};

}  // namespace vesk

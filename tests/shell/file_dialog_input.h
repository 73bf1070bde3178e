#pragma once
// A user's answer to the window's file dialog: the path typed into the
// dialog's own name field, then the dialog accepted, as a person would do.
#include <QFileDialog>
#include <QStringList>
#include <string>

namespace vesk::test {

// What the dialog asked for, for the test to check.
struct AnsweredDialog {
  bool shown = false;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QStringList name_filters;
  std::string directory;
};

// Waits for the application's modal file dialog, types `path` into its name
// field and accepts it. `shown` is false when no dialog came.
AnsweredDialog answer_file_dialog(const std::string& path);

}  // namespace vesk::test

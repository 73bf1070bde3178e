// The file dialogs of a window, shown modal on the GUI thread while the
// calling (command) thread waits.
#include <QFileDialog>

#include "platform/webview/file_dialog_filters.h"
#include "platform/webview/window_parts.h"

namespace vesk::webview {

namespace {

// The dialog methods below fill this by position, so the order of the fields must match their
// brace lists.
struct DialogRequest {
  QFileDialog::FileMode mode = QFileDialog::ExistingFile;
  QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
  std::string directory;
  std::string proposed_name;
  std::vector<std::string> filters;
};

// Returns the chosen paths, or an empty list on cancel. The lambda copies both the request and the
// shared state, so neither depends on the caller's references.
std::vector<std::string> run_dialog(const std::shared_ptr<WebWindow::State>& s, const DialogRequest& r) {
  return call_on_gui<std::vector<std::string>>(
      [s, r] {
        QFileDialog dialog(s->native.data());
        dialog.setFileMode(r.mode);
        dialog.setAcceptMode(r.accept);
        if (r.mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly, true);
        // An empty directory leaves the starting folder to Qt.
        if (!r.directory.empty()) dialog.setDirectory(QString::fromStdString(r.directory));
        QString filters = qt_name_filters(r.filters);
        if (!filters.isEmpty()) dialog.setNameFilter(filters);
        // Selected after the directory is set, so that a bare name such as "a.txt" is proposed in
        // that folder.
        if (!r.proposed_name.empty()) dialog.selectFile(QString::fromStdString(r.proposed_name));
        std::vector<std::string> chosen;
        // exec() runs a nested event loop: the GUI thread goes on handling events, so other window
        // work can run before it returns.
        if (dialog.exec() == QDialog::Accepted) {
          for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
        }
        return chosen;
      },
      true);
}

// Turns the empty list of a cancelled dialog into nullopt; otherwise takes the front path.
std::optional<std::string> first(const std::vector<std::string>& files) {
  if (files.empty()) return std::nullopt;
  return files.front();
}

}  // namespace

std::optional<std::string> WebWindow::open_file(const std::string& directory, const std::vector<std::string>& filters) {
  return first(run_dialog(state_, {QFileDialog::ExistingFile, QFileDialog::AcceptOpen, directory, "", filters}));
}

std::vector<std::string> WebWindow::open_files(const std::string& directory, const std::vector<std::string>& filters) {
  return run_dialog(state_, {QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, directory, "", filters});
}

std::optional<std::string> WebWindow::save_file(const std::string& directory, const std::string& proposed_name,
                                                const std::vector<std::string>& filters) {
  // AnyFile accepts a name that does not exist yet, which ExistingFile would refuse.
  return first(run_dialog(state_, {QFileDialog::AnyFile, QFileDialog::AcceptSave, directory, proposed_name, filters}));
}

std::optional<std::string> WebWindow::choose_folder(const std::string& directory) {
  return first(run_dialog(state_, {QFileDialog::Directory, QFileDialog::AcceptOpen, directory, "", {}}));
}

}  // namespace vesk::webview

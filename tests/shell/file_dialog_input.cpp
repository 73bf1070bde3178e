/*
 * Polls on the GUI thread for a visible modal file dialog, then in one visit records what it asked
 * for and answers it.
 */
#include "tests/shell/file_dialog_input.h"

#include <QApplication>
#include <QLineEdit>

#include "tests/support/qt/gui_test.h"

namespace vesk::test {

AnsweredDialog answer_file_dialog(const std::string& path) {
  AnsweredDialog seen;
  seen.shown = wait_until([&] {
    return on_gui([&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
      // A null `name` also covers a null `dialog`, so `isVisible()` is reached only with a real
      // one.
      if (!name || !dialog->isVisible()) return false;
      seen.mode = dialog->fileMode();
      seen.name_filters = dialog->nameFilters();
      seen.directory = dialog->directory().absolutePath().toStdString();
      name->setText(QString::fromStdString(path));
      // Queued, so the dialog closes from the event loop after this lambda has returned.
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      return true;
    });
  });
  return seen;
}

}  // namespace vesk::test

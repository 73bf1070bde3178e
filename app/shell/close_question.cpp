#include "app/shell/close_question.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <memory>

#include "app/core/logger.h"
#include "app/core/threads.h"
#include "app/shell/env_fixes.h"
#include "app/telemetry/crash_log.h"

namespace vesk {

std::string close_question_text(const Json& running_version, const std::optional<std::string>& my_version) {
  std::string text;
  if (running_version.is_string() && !running_version.get<std::string>().empty())
    // Without a version of its own, this program is simply "Vesk".
    text = "Vesk " + running_version.get<std::string>() + " is open. Close it to open Vesk" +
           (my_version ? " " + *my_version : std::string()) + "?";
  else text = "Vesk is open. Close it to continue?";
  return text + "\n\nDownloads and conversions in progress will stop.";
}

bool ask_close_vesk_gui(const Json& running_version) {
  if (!display_configured()) {
    app_log().info("No display to ask whether to close the running instance");
    return false;
  }
  try {
    // The start has no Qt application yet; this one lives for the question
    // only, so the window's own is made as on any other start.
    std::unique_ptr<QApplication> own;
    if (!QApplication::instance()) {
      static int argc = 0;
      own = std::make_unique<QApplication>(argc, nullptr);
    }
    const std::string text = close_question_text(running_version, app_version());
    auto answer = QMessageBox::question(nullptr, QStringLiteral("Vesk"), QString::fromStdString(text));
    return answer == QMessageBox::Yes;
  } catch (...) {
    app_log().warning("Cannot ask whether to close the running instance: " + current_exception_message());
    return false;
  }
}

}  // namespace vesk

/*
 * Joins filters into one string for Qt: "Data (*.json;*.txt)" becomes "Data (*.json *.txt)", with
 * ";;" between filters.
 */
#include "platform/webview/file_dialog_filters.h"

#include <QRegularExpression>
#include <QStringList>

namespace vesk::webview {

QString qt_name_filters(const std::vector<std::string>& filters) {
  QStringList out;
  for (const auto& filter : filters) {
    QString text = QString::fromStdString(filter).trimmed();
    if (text.isEmpty()) continue;
    // Searching from the end lets a description hold parentheses: "Text (old) (*.txt)" keeps "Text
    // (old)".
    qsizetype open = text.lastIndexOf('(');
    qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open) {
      // A bare pattern list: "*.json;*.txt".
      text = "(" + text + ")";
      open = 0;
      close = text.size() - 1;
    }
    QStringList patterns;
    // `*.*` would demand a dot in the name; `*` also matches names such as "Makefile".
    for (const QString& p :
         text.mid(open + 1, close - open - 1).split(QRegularExpression("[;\\s]+"), Qt::SkipEmptyParts))
      patterns << (p == "*.*" ? QStringLiteral("*") : p);
    QString description = text.left(open).trimmed();
    QString joined = "(" + patterns.join(' ') + ")";
    out << (description.isEmpty() ? joined : description + " " + joined);
  }
  return out.join(";;");
}

}  // namespace vesk::webview

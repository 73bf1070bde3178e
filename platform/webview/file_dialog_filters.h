#pragma once
// Filters of the file dialogs, from the application's form
// "Description (*.a;*.b)" to Qt's "Description (*.a *.b)"; "*.*" means every
// file, as on other desktops ("*" for Qt, which would otherwise want a dot).
#include <QString>
#include <string>
#include <vector>

namespace vesk::webview {

QString qt_name_filters(const std::vector<std::string>& filters);

}  // namespace vesk::webview

#include "platform/windows/system_fonts.h"

#include <cstdlib>

#if defined(_WIN32)
#include "platform/windows/system_identity.h"
#endif

namespace vesk::windows {

std::string system_font_path(std::string_view file_name, const std::optional<std::string>& windows_folder) {
  std::string path = windows_folder && !windows_folder->empty() ? *windows_folder : std::string("C:\\Windows");
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += "Fonts\\";
  path += file_name;
  return path;
}

std::string system_font_path(std::string_view file_name) {
#if defined(_WIN32)
  // The wide environment: the folder's name need not fit the ANSI code page.
  return system_font_path(file_name, environment_value(L"WINDIR"));
#else
  const char* folder = std::getenv("WINDIR");  // NOLINT(concurrency-mt-unsafe): read, never set, by this layer
  return system_font_path(file_name, folder == nullptr ? std::nullopt : std::optional<std::string>(folder));
#endif
}

}  // namespace vesk::windows

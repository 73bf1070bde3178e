#pragma once
// System libraries reached by name at first use and kept loaded for the life
// of the process, so the layer links no import library for them.
#include <string_view>

namespace vesk::windows {

// The export `function` of the system library `module` ("dcomp", "user32",
// ...), loading the library on first use. Throws OsError when the library or
// the export cannot be found (always so off Windows).
void* system_export(std::string_view module, std::string_view function);

// Typed form of system_export.
template <typename Function>
Function system_function(std::string_view module, std::string_view function) {
  return reinterpret_cast<Function>(system_export(module, function));
}

}  // namespace vesk::windows

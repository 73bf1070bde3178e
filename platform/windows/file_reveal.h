#pragma once
// A file the application wrote, shown in the file manager on Windows:
// Explorer opens its folder with the file selected (the diagnostic export's
// reveal).
#include <cstdint>
#include <string>

#include "platform/windows/com_call.h"

namespace vesk::windows {

// SHOpenFolderAndSelectItems of shell32: the item (an ITEMIDLIST) whose
// folder opens with it selected, when no children are named.
using OpenFolderAndSelectFn = HResult(VESK_COMCALL*)(const void* item, std::uint32_t count, const void* const* children,
                                                     std::uint32_t flags);

// Opens the folder of the file `path` (absolute) in Explorer with the file
// selected. False when the shell finds no item at the path (a missing file),
// when it refuses, and always off Windows. `open` stands for
// SHOpenFolderAndSelectItems (null: shell32's); COM is set up on the calling
// thread for the call. Never throws.
bool reveal_in_explorer(const std::string& path, OpenFolderAndSelectFn open = nullptr);

}  // namespace vesk::windows

#pragma once
// Telling the Windows shell that file associations changed, so Explorer
// shows a registration or removal of "Open with" and context-menu entries
// without a new session.
#include <cstdint>

#include "platform/windows/com_call.h"

namespace vesk::windows {

inline constexpr std::int32_t kShcneAssocChanged = 0x08000000;
inline constexpr std::uint32_t kShcnfIdList = 0;

// SHChangeNotify of shell32.
using ShChangeNotify = void(VESK_COMCALL*)(std::int32_t event, std::uint32_t flags, const void* item1,
                                           const void* item2);

// Sends SHCNE_ASSOCCHANGED through `notify` (null: shell32's, loaded by
// name). Never throws; false when the shell's function cannot be reached
// (always so off Windows).
bool notify_shell_associations_changed(ShChangeNotify notify = nullptr);

}  // namespace vesk::windows

#pragma once
// The sheet's faces where the machine lacks one: Debian ships DejaVu's
// condensed faces apart from the core set (fonts-dejavu-extra), so a face the
// sheet asks for may be absent while a near one sits in the same folder.
#include <filesystem>
#include <optional>

namespace vesk {

// `wanted` when it is a file; otherwise the nearest DejaVu face present in
// its folder (the condensed bold gives way to the bold, ...), with a warning
// in the log; nothing when no such face is there.
std::optional<std::filesystem::path> present_sheet_face(const std::filesystem::path& wanted);

}  // namespace vesk

#pragma once
// The removal of the cookie jar an opening wrote for the link hook. The
// resolver that the engine stops may still hold the file for a moment, and
// some systems refuse to delete an open file: refusals are tried again for
// about a second before the jar is reported as left behind.
#include <filesystem>

namespace vesk::player {

// True when the file is gone (also when it never was); false, with a warning
// in the log, when it is still there.
bool remove_player_jar(const std::filesystem::path& jar);

}  // namespace vesk::player

#pragma once
// The data folder holds cookies, history and logs: it and everything the
// application makes in it are the user's alone (folders 0700, files 0600),
// whatever the umask, and folders left by earlier versions are tightened.
#include <filesystem>

namespace vesk {

// Creates `dir` and its missing parents, each new folder with mode 0700.
// Throws std::filesystem::filesystem_error when a folder cannot be made.
void create_private_directories(const std::filesystem::path& dir);

// Every folder under `root` (and `root` itself) becomes 0700 and every file
// loses its group and other permissions. Symbolic links are not followed;
// things of other owners and failures are passed over.
void tighten_private_tree(const std::filesystem::path& root);

}  // namespace vesk

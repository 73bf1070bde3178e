#pragma once
// The mode of a file made for the user (a GIF, a converted picture, a
// contact sheet): what the user's umask leaves of 0666, as any program that
// writes the user's own files gives. Private data is 0600 instead.
#include <sys/types.h>

namespace vesk {

// The process's umask, read without changing it (another thread may be
// creating a file at that moment); 022 when it cannot be read.
mode_t current_umask();
// 0666 without the umask's bits.
mode_t user_file_mode();

}  // namespace vesk

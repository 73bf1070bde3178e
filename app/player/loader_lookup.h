#pragma once
// Whether the dynamic loader would find a shared library by its file name,
// answered without loading it: a library loaded only to be asked about drags
// its whole dependency chain into the process (for libmpv, some sixty
// libraries and megabytes of memory) long before anything plays.
#include <filesystem>
#include <string>

namespace vesk::player {

// True when `file_name` is in a folder of LD_LIBRARY_PATH or in the loader's
// cache (/etc/ld.so.cache) as a readable ELF file for this process's machine.
// False means "not seen here", not "absent": the caller may still ask the
// loader itself.
bool loader_finds_library(const std::string& file_name);

// The same, with the cache file and the search path given (for tests).
bool loader_finds_library(const std::string& file_name, const std::filesystem::path& cache_file,
                          const std::string& library_path);

}  // namespace vesk::player

#pragma once
// How the process's allocator keeps memory it was given back. By default the
// allocator learns from each large block freed to serve blocks up to that size
// (as much as 32 MiB) from the heap from then on; the start's large passing
// blocks (the web engine's and ours) then stay behind in the heap, freed but
// still held, some tens of MiB that never go back to the system. Blocks of
// kLargeBlockBytes and more are instead mapped each on its own and returned
// when freed. Such blocks are few and large, so their own mapping costs little
// beside filling them.
#include <cstddef>

namespace vesk {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;

// Called first thing in main, before any other thread starts. Returns false
// when the allocator refused the setting (one that is not glibc's: a
// sanitizer's, for one); the process then runs with its defaults.
bool return_large_blocks_to_the_system();

}  // namespace vesk

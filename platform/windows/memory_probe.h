#pragma once
// Whether memory at an address taken from outside can be touched without a
// fault (mingw has no structured exception handling to catch one).
#include <cstddef>

namespace vesk::windows {

// True when `size` bytes from `address` are mapped and readable.
bool readable(const void* address, std::size_t size);
// True when `address` lies in executable memory (on Linux: readable memory,
// which is all the tests' fake methods need).
bool executable(const void* address);

}  // namespace vesk::windows

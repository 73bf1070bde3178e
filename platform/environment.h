#pragma once
// Changes to this process's environment. glibc frees the old variable list
// when setenv adds a name, so a thread reading the environment at that moment
// (getenv, or starting a child, which copies it) reads freed memory: the
// environment only changes while the process has a single thread.
#include <cstddef>
#include <string>

namespace vesk::process {

// Threads of this process now (entries of /proc/self/task), without those
// already ending (a joined thread stays listed a moment longer) and without
// the process layer's child starter, which never reads the environment; throws
// std::runtime_error when they cannot be listed.
std::size_t thread_count();

// setenv for the start of the program. Throws std::logic_error, naming the
// variable, when another thread exists.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace vesk::process

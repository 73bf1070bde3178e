#pragma once
// Short system commands run without a console window, their output captured:
// the Windows side's runs of "taskkill".
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/windows/command_line.h"

namespace vesk::windows {

struct HiddenRunResult {
  int exit_code = -1;
  std::string output;  // standard output and error, in arrival order, at most the cap
};

// Output beyond this is read and dropped.
inline constexpr std::size_t kHiddenRunOutputCap = std::size_t{64} * 1024;

// Runs `argv` (argv[0] looked up as CreateProcess does) with no console
// window, standard input empty and both outputs on one pipe, tied to the
// application's lifetime. Throws OsError when it cannot start, or when it
// has not ended within `timeout` (it is then ended). Off Windows it always
// throws.
HiddenRunResult run_hidden_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace vesk::windows

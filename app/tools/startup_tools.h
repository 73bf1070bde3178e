#pragma once
// The tool steps of the launch sequence, before the main window:
//   1. run_tool_gate(): in the packaged build with an incomplete tool set,
//      run the program itself with "--setup-bin" (the setup window), wait for
//      it, and tell the caller to end the start (exit 0) when the set is still
//      incomplete;
//   2. start_background_tool_update(): in the packaged build, the quiet update
//      a minute later.
// A build from source does neither: it uses the system's tools.
#include <filesystem>

namespace vesk {

inline constexpr const char* kSetupBinOption = "--setup-bin";

// False when the start must end. `self` is the program to run with
// "--setup-bin" (this executable unless a test names another).
bool run_tool_gate(const std::filesystem::path& self = {});

void start_background_tool_update();

}  // namespace vesk

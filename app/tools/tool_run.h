#pragma once
// One run of an external tool as these features need it: argv list, no
// shell, both outputs captured as text (UTF-8 with U+FFFD for bad bytes, line
// ends turned into LF), a time limit past which the run and its descendants
// are killed.
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Thrown when the run exceeded its time limit (after it was killed and reaped).
struct ToolTimeout : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws process::SpawnError when the program cannot be started
// and ToolTimeout past the limit.
ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Tool output as text: invalid UTF-8 becomes U+FFFD, CR LF and lone CR become LF.
std::string tool_text(std::string_view raw);

}  // namespace vesk

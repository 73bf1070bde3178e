/*
 * Runs a program and tidies both outputs. A time-out becomes an exception, but a non-zero exit
 * code is returned for the caller to judge.
 */
#include "app/tools/tool_run.h"

#include "app/core/unicode_text.h"
#include "platform/process.h"

namespace vesk {

std::string tool_text(std::string_view raw) {
  std::string text = utf8_with_replacement(raw);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc" without a blank line.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  process::RunResult r = process::run_capture(argv, timeout);
  if (r.timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
    char buf[64];
    // %g drops trailing zeros: 120000 ms prints as 120, 1500 ms as 1.5.
    std::snprintf(buf, sizeof buf, "%g", seconds);
    throw ToolTimeout("Command '" + (argv.empty() ? std::string() : argv[0]) + "' timed out after " + buf + " seconds");
  }
  return {r.exit_code, tool_text(r.out), tool_text(r.err)};
}

}  // namespace vesk

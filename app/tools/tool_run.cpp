#include "app/tools/tool_run.h"

#include "app/core/text.h"
#include "platform/plateforme_process.h"

namespace vesk {

std::string tool_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    char32_t cp;
    size_t len = decode_utf8(raw, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(raw, i, len);
      i += len;
    }
  }
  return out;
}

ToolRun run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  plateforme_process::RunResult r = plateforme_process::run_capture(argv, timeout);
  if (r.timed_out) {
    auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(timeout).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", seconds);
    throw ToolTimeout("Command '" + (argv.empty() ? std::string() : argv[0]) + "' timed out after " + buf +
                      " seconds");
  }
  return {r.exit_code, tool_text(r.out), tool_text(r.err)};
}

}  // namespace vesk

// The readers of outside text in the user's data: ISO 8601 dates of history
// entries, and argument lists made readable for the history.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/history.h"
#include "app/core/iso_time.h"
#include "app/core/run_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)vesk::parse_iso8601(text);
  (void)vesk::history_entry_age_days(vesk::Json{{"date", text}, {"id", text}});

  std::vector<std::string> argv;
  std::string token;
  for (char c : text) {
    if (c == '\0') {
      argv.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  argv.push_back(token);
  std::string line = vesk::format_run_argv(argv);
  (void)vesk::run_line_program(line);
  vesk::RunCommands runs;
  runs.record(argv);
  runs.record(argv);
  vesk::Json read = runs.read();
  // Two starts of one named program read back as one line.
  if (!vesk::run_line_program(line).empty() && read["commands"].size() != 1) __builtin_trap();
  return 0;
}

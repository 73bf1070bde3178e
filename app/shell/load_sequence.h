#pragma once
// What the program does from its first instruction until the launch sequence
// begins, in a fixed order: start-up clock, the program's own path, the
// environment fixed before Qt loads, the folders, the log, the hand-over from
// the crash guard to the crash hooks, the tool paths and the command-line
// scan. The crash guard itself is installed by main() before all of it.
// Any failure ends the start (the handler in force records it).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/process_env.h"

namespace vesk {

// The command line as the start reads it: the start-up file (the first
// argument after the program's name that is neither "--tray" nor "--history"
// and names an existing regular file, made absolute against `cwd`) and
// whether "--history" is among the arguments.
struct StartupArguments {
  std::optional<std::filesystem::path> file;
  bool history = false;
};
StartupArguments scan_startup_arguments(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// QT_API names the Qt binding the web-view layer uses; set only when absent.
inline constexpr const char* kQtApiValue = "qt6";

// Runs the whole sequence on the process's arguments.
void run_load_sequence(const std::vector<std::string>& argv, Environment& env = process_environment());

// ---- values the sequence establishes ----
// The page's entry file under base_dir: ui-react/dist/index.html.
std::filesystem::path html_path();
// The start-up file and "--history" of this run.
std::optional<std::filesystem::path> startup_file_path();
bool startup_history();
// Hands the start-up file over once: later calls give nothing.
std::optional<std::filesystem::path> take_startup_file();
void set_startup_arguments(const StartupArguments& args);

}  // namespace vesk

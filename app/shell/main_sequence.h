#pragma once
// The main application: the command object and the frameless window on the
// page, its events and servers, the GUI loop until the window closes for
// good, then the shutdown clean-up.
#include <ctime>
#include <filesystem>
#include <string>

#include "app/shell/shutdown_cleanup.h"

namespace vesk {

class Backend;

// The page's query: "?v=<cache_bust>", then "&tab=mediainfo" for a start-up
// file (which wins) or "&tab=history" for "--history", then "&scheme=<scheme>".
std::string startup_page_query(long long cache_bust, bool has_startup_file, bool history, const std::string& scheme);

// Runs the main window until the GUI loop ends and the clean-up has run.
// `argc`/`argv` are handed to Qt. A failure before the loop has ended leaves
// without any clean-up.
void run_main_window(int& argc, char** argv, bool tray_start);

// The clean-up steps over the command object's state.
ShutdownSteps backend_shutdown_steps(Backend& backend, std::ostream& out);

}  // namespace vesk

#pragma once
// The extension server of the end-to-end tests: one per test program, in a
// private runtime folder, answering from a HookPage.
#include <cstdlib>

#include "app/extension/extension_server.h"
#include "platform/ipc.h"
#include "tests/extension/hook_page.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

inline HookPage& server_page() {
  static HookPage page;
  return page;
}

// Starts the server once and returns its socket path.
inline std::string server_socket() {
  static bool started = [] {
    static TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    start_extension_job_server(server_page(), ExtensionServices{});
    return true;
  }();
  (void)started;
  return ipc::socket_path(kExtensionPipeName);
}

}  // namespace vesk::test

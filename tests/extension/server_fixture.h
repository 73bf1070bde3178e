#pragma once
// The extension server of an end-to-end test: in a private runtime folder,
// answering from the program's HookPage. Declared after the test's other
// environment, it stops (and joins its threads) before that is restored.
#include <string>

#include "app/extension/extension_server.h"
#include "platform/ipc.h"
#include "tests/extension/hook_page.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

inline HookPage& server_page() {
  static HookPage page;
  return page;
}

// The socket path of the server running in this test.
inline std::string server_socket() { return ipc::socket_path(kExtensionPipeName); }

class ServedExtension {
 private:
  TempDir runtime_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  ExtensionJobServer server_{server_page(), ExtensionServices{}};
};

}  // namespace vesk::test

#pragma once
// The extension server of an end-to-end test: in a private runtime folder,
// answering from the program's HookPage. Declared after the test's other
// environment, it stops (and joins its threads) before that is restored.
#include <stdexcept>
#include <string>

#include "app/extension/extension_server.h"
#include "platform/ipc.h"
#include "tests/extension/hook_page.h"
#include "tests/support/listening_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

inline HookPage& server_page() {
  static HookPage page;
  return page;
}

// The socket path of the server running in this test.
inline std::string server_socket() { return ipc::socket_path(kExtensionPipeName); }

// The server's acceptors make the socket on their own threads: the fixture
// is ready once it listens, so a client started right after never finds
// the application away.
class ServedExtension {
 public:
  ServedExtension() {
    if (!wait_until_listening(server_socket())) throw std::runtime_error("the extension server never listened");
  }

 private:
  TempDir runtime_;
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  ExtensionJobServer server_{server_page(), ExtensionServices{}};
};

}  // namespace vesk::test

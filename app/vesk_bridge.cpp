// vesk_bridge: the native-messaging host that browsers start for the Vesk
// extension. It relays each message to the running application's extension
// socket and hands the reply back.
#include <unistd.h>

#include <exception>
#include <iostream>

#include "app/extension/bridge_relay.h"
#include "app/extension/extension_server.h"
#include "platform/ipc.h"

int main() {
  std::string socket;
  try {
    socket = vesk::ipc::socket_path(vesk::kExtensionPipeName);
  } catch (const std::exception& e) {
    std::cerr << "vesk_bridge: no runtime folder: " << e.what() << '\n';
  }
  return vesk::run_native_messaging_host(STDIN_FILENO, STDOUT_FILENO, socket);
}

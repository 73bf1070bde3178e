#pragma once
// The browser extension's ways into the application: the job server on the
// local socket its bridge program reaches, and the registration of that
// bridge with the browsers present.
#include <optional>
#include <string>
#include <vector>

#include "app/core/page_channel.h"

namespace vesk {

inline constexpr int kExtensionPipeAcceptors = 4;

// Starts the job server's acceptor threads with the main window for the
// page's hooks, and returns at once. This build carries no bridge program,
// so no server is started.
void start_extension_job_server(PageChannel& window);

// Installs the bridge and the browsers' manifests (packaged builds, on a
// daemon thread); the browsers registered, or nothing. This build carries no
// bridge program: nothing is installed.
std::optional<std::vector<std::string>> install_bridge_linux();

}  // namespace vesk

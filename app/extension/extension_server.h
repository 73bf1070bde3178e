#pragma once
// The application's end of the browser extension's channel: the socket
// "Vesk.ExtensionJobs" in the runtime folder, one framed request and one
// framed reply per connection. Every client is accepted at once and its
// request read beside the others' (see platform/ipc_message_front.h); whole
// requests are answered by a bounded set of threads in the order they came.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/extension/message_dispatch.h"

namespace vesk {

inline constexpr const char* kExtensionPipeName = "\\\\.\\pipe\\Vesk.ExtensionJobs";
// A client has this long to send its whole request; a silent or slow one
// loses its connection, and holds no thread meanwhile.
inline constexpr std::chrono::seconds kExtensionRequestDeadline{2};
// Clients whose requests are being read at once, and their bytes together.
inline constexpr std::size_t kExtensionReadClients = 1024;
inline constexpr std::size_t kExtensionReadBytes = std::size_t{64} << 20;
// Threads answering requests at once (a browser sends a few at a time), and
// whole requests waiting for one.
inline constexpr std::size_t kExtensionAnswerThreads = 32;
inline constexpr std::size_t kExtensionWaitingRequests = 1024;
inline constexpr std::size_t kExtensionWaitingBytes = std::size_t{64} << 20;

// The extension job server: it accepts from its creation; the destructor
// stops accepting, drops the requests not yet answered and waits for the
// ones being answered. `window` must outlive the object.
class ExtensionJobServer {
 public:
  ExtensionJobServer(PageChannel& window, ExtensionServices services);
  ~ExtensionJobServer();
  ExtensionJobServer(const ExtensionJobServer&) = delete;
  ExtensionJobServer& operator=(const ExtensionJobServer&) = delete;

  // Threads answering requests now (figures and tests).
  std::size_t answering_threads() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The application's server: started once per process (later calls do
// nothing), it lives as long as the process, like the window and services.
void start_extension_job_server(PageChannel& window, ExtensionServices services);

// The stamp "extPrefsAt" of the settings: an integer > 0, else 0.
std::int64_t read_ext_prefs_at();

// The handler's reply with the keys the server adds to an object:
// "needsSession" (services without a usable browser session, when any) and
// "extPrefsAt" (when > 0).
Json with_server_keys(Json reply);

}  // namespace vesk

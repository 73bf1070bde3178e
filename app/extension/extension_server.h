#pragma once
// The application's end of the browser extension's channel: the socket
// "Vesk.ExtensionJobs" in the runtime folder, served by four acceptor
// threads, one serving thread per connection (as many as there are
// connections), one framed request and one framed reply per connection.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/json.h"
#include "app/core/page_channel.h"
#include "app/extension/message_dispatch.h"

namespace vesk {

inline constexpr const char* kExtensionPipeName = "\\\\.\\pipe\\Vesk.ExtensionJobs";
inline constexpr int kExtensionPipeAcceptors = 4;
// A client has this long to send its whole request; a silent or slow one
// loses its connection. Every connection has a serving thread of its own,
// without a limit on how many run at once, so such a client never delays
// the others; the deadline bounds how long each thread lives.
inline constexpr std::chrono::seconds kExtensionRequestDeadline{2};

// The extension job server: its acceptor threads start with the object; the
// destructor stops accepting and waits for the acceptors and for the
// connections being served. `window` must outlive the object.
class ExtensionJobServer {
 public:
  ExtensionJobServer(PageChannel& window, ExtensionServices services);
  ~ExtensionJobServer();
  ExtensionJobServer(const ExtensionJobServer&) = delete;
  ExtensionJobServer& operator=(const ExtensionJobServer&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::vector<std::thread> acceptors_;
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

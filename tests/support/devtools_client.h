#pragma once
// A small client of the web engine's remote debugging (Chrome DevTools
// protocol), for end-to-end tests that start the real program with
// QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:<port> and look into its page.
#include <chrono>
#include <optional>
#include <string>

#include "app/core/json.h"

namespace vesk::test {

// The page targets ("type" "page") the engine lists, with their "url" and
// "webSocketDebuggerUrl"; empty while the engine is not up.
Json devtools_pages(int port);

// Waits for a page target whose URL starts with `url_prefix`.
std::optional<Json> wait_for_devtools_page(int port, const std::string& url_prefix, std::chrono::milliseconds timeout);

// One WebSocket connection to a page target.
class DevToolsPage {
 public:
  explicit DevToolsPage(const std::string& websocket_url);
  ~DevToolsPage();
  DevToolsPage(const DevToolsPage&) = delete;
  DevToolsPage& operator=(const DevToolsPage&) = delete;

  // Runtime.evaluate with the value returned by value; throws on failure.
  Json evaluate(const std::string& expression);
  // One protocol command's result; throws on failure.
  Json command(const std::string& method, const Json& params);
  // A left click of the mouse, as the engine's input, at the middle of the
  // first element `selector` finds (scrolled into view first); throws when
  // there is none.
  void click(const std::string& selector);

 private:
  void send_text(const std::string& text);
  std::string read_message();
  int fd_ = -1;
  int next_id_ = 1;
};

}  // namespace vesk::test

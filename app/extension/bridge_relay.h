#pragma once
// The native-messaging host's work: the browser writes messages on the
// host's standard input (a 4-byte length in native byte order, then UTF-8
// JSON) and reads replies the same way on its standard output; each message
// goes to the application's extension socket as one request on a connection
// of its own, and its reply comes back to the browser.
#include <chrono>
#include <optional>
#include <string>

namespace vesk {

// Browsers refuse larger messages from a host.
inline constexpr std::size_t kNativeMessageMaxReplyBytes = 1048576;
// A request may wait on a link probe (20 s) or on the page.
inline constexpr std::chrono::seconds kBridgeReplyTimeout{60};

// One request to the socket at `socket_path` and its reply body, or nothing
// when the application cannot be reached, answers no whole frame or
// announces a reply larger than a browser takes (which is never read).
std::optional<std::string> relay_to_application(const std::string& socket_path, const std::string& body);

// What the browser receives for one message body (without framing).
std::string bridge_reply_for(const std::string& socket_path, const std::string& body);

// Serves messages from `in_fd` to `out_fd` until the browser closes the input
// or a frame is cut short. Returns the process exit status.
int run_native_messaging_host(int in_fd, int out_fd, const std::string& socket_path);

}  // namespace vesk

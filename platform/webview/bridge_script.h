#pragma once
// The script the layer puts into each document of a trusted window, before the
// page's own scripts run: it creates the exposed objects (for the main window
// `window.veskApi`, one method per command, each returning a Promise of the
// command's JSON result), connects them over QWebChannel, then, once the
// document is parsed (never before DOMContentLoaded), sets
// `<object>.ready = true` and dispatches the window event "<object>ready"
// (lower case: "veskapiready"). Calls made earlier wait for the channel. It also installs the document event
// subscriptions of the window.
#include <string>
#include <vector>

#include "app/core/json.h"

namespace vesk::webview {

struct BridgeObjectSpec {
  std::string name;                  // global name, e.g. "veskApi"
  std::vector<std::string> methods;  // method names
  std::string ready_event;           // "veskapiready"
};

struct DomSubscriptionSpec {
  int id = 0;
  std::string event;  // "drop", "dragover", ...
  bool prevent_default = false;
  int debounce_ms = 0;
};

struct BridgeScriptConfig {
  std::vector<BridgeObjectSpec> objects;
  std::vector<DomSubscriptionSpec> subscriptions;
  std::string token;           // per-window secret the calls carry
  std::string trusted_origin;  // "" for an inline page (data: document)
  bool select_text = true;     // false: the page's text cannot be selected
};

// The whole script, qwebchannel.js included.
std::string build_bridge_script(const BridgeScriptConfig& config);

// The statement that adds one subscription to the current document.
std::string subscribe_statement(const DomSubscriptionSpec& spec);

// The statement that hands result `result_text` (page JSON form) to call `id`.
std::string resolve_statement(long long id, const std::string& result_text);

// Name of the object registered on the channel.
inline constexpr const char* kBridgeChannelName = "layer";

}  // namespace vesk::webview

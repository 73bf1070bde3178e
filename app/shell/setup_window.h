#pragma once
// The tool setup window ("--setup-bin"): a small window on an inline page
// that installs the tools from the manifest, shows their progress, offers
// "Try again" after a failure and closes itself when the install is complete.
#include "app/tools/tool_manifest.h"
#include "platform/webview/webview_app.h"

namespace vesk {

inline constexpr int kSetupWindowW = 460;
inline constexpr int kSetupWindowH = 172;

// Opens the window in `app`. The page calls veskApi.start() when the object
// is ready and on "Try again"; each call starts one install on a daemon
// thread. The window destroys itself when an install succeeds.
webview::WebWindow& open_setup_window(webview::WebViewApp& app, const ManifestRequest& manifest = {});

// `start_bin_install`: the whole "--setup-bin" run on the main thread,
// returning when the window is gone (installed, or closed by the user).
void start_bin_install(int& argc, char** argv);

}  // namespace vesk

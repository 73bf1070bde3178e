#pragma once
// The main window: the frameless window on the page, with the command object
// exposed to the page as window.veskApi (one Promise-returning method per
// command of the table, each run on a thread of its own).
#include <optional>
#include <string>

#include "platform/webview/webview_app.h"

namespace vesk {

class Backend;

inline constexpr const char* kAppWindowTitle = "Vesk";
inline constexpr int kAppFrameW = 1280;
inline constexpr int kAppFrameH = 800;

// window.veskApi: the commands of the table, dispatched to `backend`.
webview::ExposedObject command_object(Backend& backend);

// "#1a1a18" for the dark scheme, "#ecebe9" otherwise.
std::string window_background(const std::string& scheme);

struct MainWindowPlacement {
  int width = kAppFrameW;
  int height = kAppFrameH;
  std::optional<int> x, y;  // none: centred
};

// The main window's options: title "Vesk", resizable, text selection on,
// minimum 640 x 480, frameless, background after `scheme`, the command
// object, an off-the-record profile, navigation kept on the page's origin.
webview::WindowOptions main_window_options(Backend& backend, const std::string& page_url, const std::string& scheme,
                                           const MainWindowPlacement& placement = {});

// Gives the command object its window: events reach the page from now on, the
// file dialogs open over it, and the resize modes start from 1280 x 800.
void attach_main_window(Backend& backend, webview::WebWindow& window);

}  // namespace vesk

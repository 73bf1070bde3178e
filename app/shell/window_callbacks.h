#pragma once
// What runs at the main window's events: the first settings push into the
// page, each page load (a start-up mark, the profile, drop wiring once) and
// each show (a mark, the update loop and the tool questions once, the tray,
// and for a start hidden in the tray one hide half a second after the first
// show).
#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "app/core/page_channel.h"

namespace vesk {

namespace webview {
class WebWindow;
}

inline constexpr int kSettingsPushDelayMs = 500;
inline constexpr int kTrayStartHideDelayMs = 500;
// From the first show: past the page becoming interactive and its first
// loads, so that the start shares neither its processors nor its memory with
// a yt-dlp run. A command that needs the answer earlier asks itself (and one
// asking while the question runs waits for its answer).
inline constexpr std::chrono::seconds kToolAnswersDelay{8};

// Pushes the stored settings (what get_settings answers) into the page as
// "window.applyInitialSettings && window.applyInitialSettings(<json>)"; an
// empty map is not pushed. A failure prints "[Settings] Error: <reason>".
void send_settings_to_frontend(PageChannel& window, std::ostream& out);

// Each "loaded" event: mark, profile rewritten, dropped files wired once.
void on_webview_loaded(webview::WebWindow& window);

struct ShownActions {
  std::function<void(const std::string&)> mark;
  std::function<void()> qt_prepare_invoke;
  std::function<void()> start_update_loop;  // starts the loop on a thread of its own
  // Asks the tools, on a thread of its own and once the start is over, what
  // they accept, so that the first download or link does not wait for it.
  std::function<void()> learn_tool_answers;
  std::function<void()> start_tray;     // may fail: logged
  std::function<void()> schedule_hide;  // hides the window 0.5 s later
};

// The "shown" handler (on a thread of the web-view layer). The update loop
// and the tool questions start once per process; a start hidden in the tray is hidden after the
// first show only, so a window brought back from the tray stays shown.
class ShownHandler {
 public:
  ShownHandler(bool tray_start, ShownActions actions) : tray_start_(tray_start), actions_(std::move(actions)) {}
  void operator()();

 private:
  bool tray_start_;
  ShownActions actions_;
  std::atomic<bool> auto_update_started_{false};
  std::atomic<bool> hide_scheduled_{false};
};

}  // namespace vesk

#pragma once
// A desktop of the test's own: an X server on a free display, and on request
// a window manager (openbox), a tray host (trayer) and a notification server
// (dunst) on a private session bus. Nothing is shared with other tests, so
// tests that use one run in parallel. Everything stops with the object.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vesk::test {

class PrivateDesktop {
 public:
  struct Parts {
    bool window_manager = false;
    bool tray = false;
    bool notifications = false;  // a session bus with dunst on it
  };
  // Throws std::runtime_error when a part cannot be started.
  explicit PrivateDesktop(Parts parts);
  ~PrivateDesktop();
  PrivateDesktop(const PrivateDesktop&) = delete;
  PrivateDesktop& operator=(const PrivateDesktop&) = delete;

  const std::string& display() const { return display_; }
  // Empty without a bus.
  const std::string& bus_address() const { return bus_address_; }
  // DISPLAY, and DBUS_SESSION_BUS_ADDRESS when there is a bus.
  std::vector<std::pair<std::string, std::optional<std::string>>> env() const;
  // Runs a program (xdotool, dunstctl, import) against this desktop.
  process::RunResult run(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The parts that have ended ("openbox ended with status 1. "), empty
  // while every part runs: what a failure message should say first.
  std::string ended_parts() const;
  // The whole screen as a PNG file.
  bool screenshot(const std::filesystem::path& png) const;

  struct Notification {
    std::string app, summary, body;
    std::string message;  // the markup dunst draws: its format applied to both
  };
  // What the notification server has received, oldest first: the ones on
  // screen are closed first, which moves them to its history. Throws, with
  // dunstctl's own text, when it fails or answers anything but its history.
  std::vector<Notification> received_notifications() const;

 private:
  std::unique_ptr<process::ChildProcess> start_part(const std::vector<std::string>& argv) const;
  // Polls `argv` until it exits with 0 (and prints something when asked).
  // False after 30 s, or as soon as `part` (the program being waited for) has
  // exited.
  bool ready(const std::vector<std::string>& argv, bool needs_output, process::ChildProcess* part = nullptr) const;
  // Throws when `what` (the program `part`, when given) is not ready.
  void wait_for(const std::vector<std::string>& argv, const std::string& what, bool needs_output = false,
                process::ChildProcess* part = nullptr) const;
  void start_tray();

  TempDir home_;
  std::unique_ptr<process::ChildProcess> xvfb_;
  std::unique_ptr<process::ChildProcess> bus_;
  std::unique_ptr<process::ChildProcess> window_manager_;
  std::unique_ptr<process::ChildProcess> tray_;
  std::unique_ptr<process::ChildProcess> notifications_;
  std::string display_;
  std::string bus_address_;
};

// dunstctl's history answer read as notifications, oldest first; throws
// with the whole answer when it is not the history dunstctl documents.
std::vector<PrivateDesktop::Notification> notification_history(const std::string& answer);

}  // namespace vesk::test

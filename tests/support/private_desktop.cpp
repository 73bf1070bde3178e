/*
 * Starts an X server and the requested desktop programs as child processes and runs tools against
 * them. Xvfb comes first, because the display number it prints goes into the environment of
 * everything started later; the bus address follows the same path. After each start a small tool
 * is polled until the program answers, so the constructor returns a desktop that is ready for use.
 * The notification functions read dunst's history through dunstctl and check its JSON strictly.
 */
#include "tests/support/private_desktop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/core/json.h"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The first line a part prints on its standard output (its display number,
// its bus address), waiting up to `timeout`.
std::string first_line(process::ChildProcess& child, std::chrono::milliseconds timeout) {
  // Returns the text before the first newline, or an empty string when the time runs out or the
  // output ends before one arrives. Anything read after the newline is dropped, so this suits only
  // parts whose first line matters.
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    // The remaining time is worked out anew on each round, so output that trickles in cannot
    // extend the wait beyond the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{child.stdout_fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(0, end);
}

// A text field of dunstctl's history entry: {"type": "s", "data": "..."}.
std::optional<std::string> history_text(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key)) return std::nullopt;
  const Json& field = entry.at(key);
  if (!field.is_object() || !field.contains("data") || !field.at("data").is_string()) return std::nullopt;
  return field.at("data").get<std::string>();
}

}  // namespace

// The order matters: env() passes on what display_ and bus_address_ hold at the time of the call,
// so both must be set before the programs that need them start.
PrivateDesktop::PrivateDesktop(Parts parts) {
  process::SpawnOptions x;
  // -noreset: a server that starts over when its last client leaves (an
  // xdotool call before the program connects) refuses connections meanwhile.
  x.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"};
  x.stderr_mode = process::Output::Null;
  xvfb_ = process::ChildProcess::spawn(x);
  std::string number = first_line(*xvfb_, 30s);
  if (number.empty()) throw std::runtime_error("Xvfb gave no display number");
  display_ = ":" + number;

  if (parts.notifications) {
    process::SpawnOptions b;
    b.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"};
    b.stderr_mode = process::Output::Null;
    bus_ = process::ChildProcess::spawn(b);
    bus_address_ = first_line(*bus_, 30s);
    if (bus_address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
    notifications_ = start_part({"dunst"});
    // dunstctl succeeds only once dunst answers on the bus, so its exit status is enough here.
    wait_for({"dunstctl", "count", "history"}, "dunst", false, notifications_.get());
  }
  if (parts.window_manager) {
    window_manager_ = start_part({"openbox", "--sm-disable"});
    // xprop exits with 0 even when the property is missing, so its output has to be checked as
    // well.
    wait_for({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, "openbox", true, window_manager_.get());
  }
  if (parts.tray) start_tray();
}

// On a busy machine trayer now and then ends before it shows its window: one
// that ended is started again.
void PrivateDesktop::start_tray() {
  // Tries up to three times, but only after a trayer that exited. One that still runs without a
  // window after the 30 s of ready() ends the loop at once. The statuses collected on the way
  // appear only in the final error.
  std::string ended;
  for (int attempt = 0; attempt < 3; ++attempt) {
    tray_ = start_part({"trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                        "--SetDockType", "true", "--expand", "false", "--transparent", "false"});
    if (ready({"xdotool", "search", "--classname", "trayer"}, true, tray_.get())) return;
    std::optional<int> status = tray_->poll();
    if (!status) break;
    ended += " (it ended with status " + std::to_string(*status) + ")";
  }
  throw std::runtime_error("trayer did not start on " + display_ + ended);
}

PrivateDesktop::~PrivateDesktop() {
  // Clients first, the server last.
  for (auto* part : {&tray_, &window_manager_, &notifications_, &bus_, &xvfb_}) {
    // Parts that were not requested are null. The others are asked to end and get 5 s each before
    // they are killed.
    if (!*part) continue;
    (*part)->terminate();
    if (!(*part)->wait_for(5s)) (*part)->kill();
    part->reset();
  }
}

std::vector<std::pair<std::string, std::optional<std::string>>> PrivateDesktop::env() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> e{{"DISPLAY", display_}};
  if (!bus_address_.empty()) e.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  return e;
}

// HOME points to the temporary folder, which keeps the user's own configuration there out of the
// run. The default time limit is 20 s.
process::RunResult PrivateDesktop::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) const {
  process::SpawnOptions o;
  o.env = env();
  o.env.emplace_back("HOME", home_.path().string());
  return process::run_capture(argv, timeout, std::nullopt, o);
}

// poll() yields a status only for a part that has ended, so running parts and those never started
// add nothing to the text.
std::string PrivateDesktop::ended_parts() const {
  std::string text;
  const std::pair<const char*, const std::unique_ptr<process::ChildProcess>*> parts[] = {{"Xvfb", &xvfb_},
                                                                                         {"dbus-daemon", &bus_},
                                                                                         {"openbox", &window_manager_},
                                                                                         {"trayer", &tray_},
                                                                                         {"dunst", &notifications_}};
  for (const auto& [name, part] : parts)
    if (*part)
      if (std::optional<int> status = (*part)->poll())
        text += std::string(name) + " ended with status " + std::to_string(*status) + ". ";
  return text;
}

bool PrivateDesktop::screenshot(const std::filesystem::path& png) const {
  std::filesystem::create_directories(png.parent_path());
  return run({"import", "-window", "root", png.string()}, 30s).exit_code == 0;
}

std::vector<PrivateDesktop::Notification> PrivateDesktop::received_notifications() const {
  // The result of close-all is not looked at; a dunst that does not answer shows up in the history
  // call that follows.
  run({"dunstctl", "close-all"});
  process::RunResult r = run({"dunstctl", "history"});
  if (r.exit_code != 0)
    throw std::runtime_error("dunstctl history ended with " + std::to_string(r.exit_code) + ": " + r.err + r.out);
  return notification_history(r.out);
}

// Accepts only an object whose "data" is an array holding exactly one array of entries. One entry
// without app name, summary or body refuses the whole answer, while a missing message becomes an
// empty string.
std::vector<PrivateDesktop::Notification> notification_history(const std::string& answer) {
  auto refused = [&answer] { return std::runtime_error("dunstctl history gave no history: " + answer); };
  // {"type": "aa{sv}", "data": [[entry, ...]]}, newest first.
  Json history = Json::parse(answer, nullptr, false);
  if (!history.is_object() || !history.contains("data")) throw refused();
  const Json& data = history.at("data");
  if (!data.is_array() || data.size() != 1 || !data.at(0).is_array()) throw refused();
  std::vector<PrivateDesktop::Notification> out;
  for (const Json& entry : data.at(0)) {
    auto app = history_text(entry, "appname");
    auto summary = history_text(entry, "summary");
    auto body = history_text(entry, "body");
    if (!app || !summary || !body) throw refused();
    out.push_back({*app, *summary, *body, history_text(entry, "message").value_or("")});
  }
  // dunst lists the newest first: entries C, B, A are returned as A, B, C.
  std::reverse(out.begin(), out.end());
  return out;
}

// Output goes to null, as nobody reads it and a full pipe would block the program.
std::unique_ptr<process::ChildProcess> PrivateDesktop::start_part(const std::vector<std::string>& argv) const {
  process::SpawnOptions o;
  o.argv = argv;
  o.env = env();
  o.env.emplace_back("HOME", home_.path().string());
  o.stdout_mode = process::Output::Null;
  o.stderr_mode = process::Output::Null;
  return process::ChildProcess::spawn(o);
}

// Probes every 50 ms. A probe may itself take up to 5 s and the deadline is checked only between
// probes, so the wait can exceed 30 s by about that much.
bool PrivateDesktop::ready(const std::vector<std::string>& argv, bool needs_output, process::ChildProcess* part) const {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(50ms)) {
    process::RunResult r = run(argv, 5s);
    // xprop says "not found" of a property no window has, and "no such atom"
    // (with status 0) before any client has named the property.
    if (r.exit_code == 0 && (!needs_output || r.out.find_first_not_of(" \n") != std::string::npos)) {
      if (!needs_output ||
          (r.out.find("not found") == std::string::npos && r.out.find("no such atom") == std::string::npos))
        return true;
    }
    // Checked after the probe, so that a part that has exited ends the wait at once instead of
    // using up the full time.
    if (part && !part->running()) return false;
  }
  return false;
}

void PrivateDesktop::wait_for(const std::vector<std::string>& argv, const std::string& what, bool needs_output,
                              process::ChildProcess* part) const {
  if (!ready(argv, needs_output, part))
    throw std::runtime_error(what + " did not start on " + display_ + ". " + ended_parts());
}

}  // namespace vesk::test

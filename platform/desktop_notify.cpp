#include "app/core/folders.h"
#include "platform/desktop.h"
#include "platform/process.h"

namespace vesk::desktop {

std::vector<std::string> notify_send_argv(const std::string& program, const std::string& title,
                                          const std::string& message, const std::string& icon) {
  std::vector<std::string> argv{program, "--app-name=Vesk"};
  if (!icon.empty()) argv.push_back("--icon=" + icon);
  // After "--", a title or text that begins with "-" is not an option.
  argv.insert(argv.end(), {"--", title, message});
  return argv;
}

std::string gvariant_string_literal(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> gdbus_notify_argv(const std::string& program, const std::string& title,
                                           const std::string& message, const std::string& icon) {
  // gdbus reads every argument as a GVariant text: a bare "3" is a number
  // to it, and quotes and backslashes in a bare text are taken as syntax.
  return {program,
          "call",
          "--session",
          "--dest",
          "org.freedesktop.Notifications",
          "--object-path",
          "/org/freedesktop/Notifications",
          "--method",
          "org.freedesktop.Notifications.Notify",
          "--",  // else gdbus reads the expiry "-1" (or a "-" title) as an option
          "Vesk",
          "0",
          gvariant_string_literal(icon),
          gvariant_string_literal(title),
          gvariant_string_literal(message),
          "[]",
          "{}",
          "-1"};
}

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool session_bus_known() {
  if (!env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  std::string runtime = env_or_empty("XDG_RUNTIME_DIR");
  std::error_code ec;
  return !runtime.empty() && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

bool notify(const std::string& title, const std::string& message, const std::string& icon,
            std::chrono::milliseconds timeout) {
  // Without a session bus the clients would launch one of their own, which
  // outlives the call and has no notification server on it.
  if (!session_bus_known()) return false;
  // The body is markup to the server (a video's title holding "<b>" or
  // "<img" would be drawn as such); the summary is plain text to it.
  const std::string body = escape_notification_markup(message);
  std::vector<std::string> argv;
  if (auto send = process::which("notify-send")) {
    argv = notify_send_argv(send->string(), title, body, icon);
  } else if (auto gdbus = process::which("gdbus")) {
    argv = gdbus_notify_argv(gdbus->string(), title, body, icon);
  } else {
    return false;
  }
  try {
    process::RunResult r = process::run_capture(argv, timeout);
    return !r.timed_out && r.exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vesk::desktop

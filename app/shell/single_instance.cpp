/*
 * A named lock decides which start goes on, and a pipe carries requests from later starts to the
 * holder. The lock's JSON owner record gives a later start the holder's PID, version and AppImage
 * path, from which it can end the holder or replace its file. A pipe message is either the show
 * marker or a file path in UTF-8. On the serving side a front reads each client and queues its
 * bytes, and a single worker thread passes them to handle_handoff_message().
 */
#include "app/shell/single_instance.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "app/core/bounded_workers.h"
#include "app/core/folders.h"
#include "app/core/json_forms.h"
#include "app/core/json_store.h"
#include "app/core/logger.h"
#include "app/core/text.h"
#include "app/core/threads.h"
#include "app/core/unicode_text.h"
#include "app/info/labels/media_labels_kinds.h"
#include "app/shell/window_shell.h"
#include "app/telemetry/crash_log.h"
#include "app/telemetry/telemetry_session.h"
#include "app/tools/version_tuple.h"
#include "app/update/appimage_install.h"
#include "platform/ipc.h"
#include "platform/ipc_message_front.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace vesk {
namespace {

// Held for the life of the process once taken; never closed.
std::atomic<int> g_single_instance_handle{-1};

std::string appimage_env() { return env_or_empty("APPIMAGE"); }

// Canonical form of a path whose missing parts stay as written.
fs::path resolved(const std::string& p) {
  // When the working directory cannot be read, the path is tried as written. When canonicalising
  // fails, the result is only tidied as text, so links in it stay unresolved.
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  fs::path out = fs::weakly_canonical(ec ? fs::path(p) : abs, ec);
  return ec ? abs.lexically_normal() : out;
}

// Accepts 42 as well as " 42 "; zero, negative numbers, signs and other types give nothing.
std::optional<long long> positive_pid(const Json& pid) {
  if (pid.is_number_integer()) {
    long long v = pid.get<long long>();
    if (v > 0) return v;
    return std::nullopt;
  }
  if (pid.is_string()) {
    std::string t = trim(pid.get<std::string>());
    // At most 18 digits always fit a long long, so std::stoll below cannot throw for overflow; the
    // digit test rules out its other failure.
    if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    long long v = std::stoll(t);
    if (v > 0) return v;
  }
  return std::nullopt;
}

// Whether `pid` has the instance lock file open, i.e. is the lock's holder
// rather than whatever process got a recycled number.
bool holds_lock_file(pid_t pid) {
  std::error_code ec;
  // The kernel names an open file by its canonical path: a relative or
  // linked runtime folder must be spelled the same way to be recognised.
  fs::path lock = fs::weakly_canonical(fs::absolute(ipc::mutex_file_posix(kSingleInstanceMutexName)), ec);
  fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // Each entry is a link to an open file. A process that has ended, or whose folder may not be
  // read, sets the error code and counts as not holding the lock. A descriptor closed during the
  // walk only fails its own read_symlink and is passed over.
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == lock) return true;
  }
  return false;
}

}  // namespace

std::string single_instance_owner_text(int pid, const Json& version, const std::string& appimage) {
  return to_page_json(Json{{"pid", pid}, {"version", version}, {"appimage", appimage}});
}

// Returns the whole object, not just the PID, so callers must still check the type of "version"
// and "appimage" themselves.
std::optional<Json> parse_single_instance_owner(const std::string& text) {
  std::string error;
  Json value = parse_json_text(text, error);
  if (!error.empty() || !value.is_object() || !value.contains("pid")) return std::nullopt;
  if (!positive_pid(value["pid"])) return std::nullopt;
  return value;
}

bool single_instance_is_first() {
  std::pair<std::optional<int>, bool> taken;
  try {
    taken = ipc::create_mutex(kSingleInstanceMutexName);
  } catch (...) {
    return true;  // starting beats refusing to start
  }
  auto [handle, already_taken] = taken;
  // The lock may be reported free without a handle; this start then goes on as the first but
  // writes no record.
  if (handle && !already_taken) {
    g_single_instance_handle = *handle;
    try {
      Json version = app_version() ? Json(*app_version()) : Json();
      ipc::write_mutex_owner(handle, single_instance_owner_text(static_cast<int>(::getpid()), version, appimage_env()));
    } catch (...) {
      // The lock is still held at this point, so a failed record does not change the answer. Later
      // starts are kept out but may find no usable owner information.
      app_log().warning("Single instance: cannot record this instance as owner: " + current_exception_message());
    }
  }
  return !already_taken;
}

std::optional<Json> running_instance_info() {
  try {
    return parse_single_instance_owner(ipc::read_mutex_owner(kSingleInstanceMutexName));
  } catch (...) {
    return std::nullopt;
  }
}

// An unknown path on either side gives false, so a holder that was not started from an AppImage
// never counts as another one. Comparing resolved paths makes a link and its target the same file.
bool is_other_appimage(const std::optional<Json>& info, const std::string& mine) {
  std::string theirs;
  if (info && info->is_object()) {
    auto it = info->find("appimage");
    if (it != info->end() && it->is_string()) theirs = it->get<std::string>();
  }
  if (theirs.empty() || mine.empty()) return false;
  return resolved(theirs) != resolved(mine);
}

bool close_running_vesk(const Json& info, double timeout) {
  telemetry_mark_stopped(app_folders().documents_dir);
  try {
    // A missing "pid" becomes null and yields no number. Checking the open lock file keeps a stale
    // record from ending an unrelated process that was given the same PID.
    if (auto pid = positive_pid(info.value("pid", Json())); pid && holds_lock_file(static_cast<pid_t>(*pid)))
      process::kill_tree(static_cast<pid_t>(*pid));
  } catch (...) {
    app_log().warning("Cannot end the running instance: " + current_exception_message());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each try really takes the lock: on success this process is already recorded as the owner and
    // need not ask again. The loop runs even if nothing was signalled, as the holder may end by
    // itself. With a timeout of 0 no try is made.
    if (single_instance_is_first()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

std::optional<std::vector<std::string>> replace_old_appimage(const Json& old_appimage, const std::string& mine,
                                                             const Json& old_version, const Json& my_version) {
  if (!old_appimage.is_string()) return std::nullopt;
  std::string old = old_appimage.get<std::string>();
  std::error_code ec;
  if (old.empty() || !fs::is_regular_file(old, ec)) return std::nullopt;
  if (resolved(old) == resolved(mine)) return std::nullopt;
  // Equal versions are not replaced, so starting a second copy of the same release leaves the
  // first file alone.
  if (version_tuple_of_json(my_version) <= version_tuple_of_json(old_version)) return std::nullopt;
  try {
    return install_appimage_update(mine, old);
  } catch (const std::exception& e) {
    // The older file stays as it was; this start goes on as the first instance.
    app_log().info(std::string("Cannot replace the older AppImage: ") + e.what());
    return std::nullopt;
  }
}

// The receiver puts replacement characters in place of invalid UTF-8, which would name a different
// file. Such a path is therefore refused here, and the caller sees false as for a failed send.
bool send_file_to_running_instance(const fs::path& file_path) {
  std::string bytes = file_path.string();
  if (bytes.empty() || !is_valid_utf8(bytes)) return false;
  try {
    return ipc::send_to_pipe(kHandoffPipeName, bytes, 2000);
  } catch (...) {
    return false;
  }
}

bool focus_existing_main_window() {
  try {
    return ipc::send_to_pipe(kHandoffPipeName, kHandoffShowMarker, 300);
  } catch (...) {
    return false;
  }
}

// The hooks stand in for the real request, sleep and clock when given. The deadline is tested
// after a try and before the sleep: with a timeout of 1.0, an interval of 0.25 and tries that take
// no time, requests go out at 0, 0.25, 0.5, 0.75 and 1.0, then it gives up.
bool wait_and_focus_existing_main_window(double timeout, double interval, const std::function<bool()>& focus,
                                         const std::function<void(double)>& sleep,
                                         const std::function<double()>& clock) {
  auto steady_seconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  auto now = clock ? clock : std::function<double()>(steady_seconds);
  double deadline = now() + timeout;
  for (;;) {
    if (focus ? focus() : focus_existing_main_window()) return true;
    if (now() >= deadline) return false;
    if (sleep) sleep(interval);
    else std::this_thread::sleep_for(std::chrono::duration<double>(interval));
  }
}

bool is_media_info_file(const std::string& file_path) {
  try {
    if (file_path.empty()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(file_path, ec)) return false;
    std::string name = fs::path(file_path).filename().string();
    // Leading dots belong to the name, not to an extension: ".mp3" has its last dot before the
    // first other character and is refused, while "..a.mp3" is classified by ".mp3".
    size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return false;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return false;
    return media_info_classify_ext(name.substr(dot)).has_value();
  } catch (...) {
    return false;
  }
}

void handle_handoff_message(const std::string& bytes, PageChannel& window, const std::function<void()>& show_window) {
  std::string text = trim_unicode(utf8_with_replacement(bytes));
  if (text == kHandoffShowMarker) {
    show_window();
  } else if (is_media_info_file(text)) {
    try {
      // The path goes in as a JSON string, so quotes and backslashes in it cannot break the
      // script. The test in front makes the call do nothing while the page has not defined the
      // function.
      window.evaluate_js("window.openMediaFile && window.openMediaFile(" + to_page_json(Json(text)) + ")");
    } catch (...) {
      app_log().warning("Hand-off: cannot open the file in the page: " + current_exception_message());
    }
  }
}

namespace {

// Second starts being read at once: far beyond what a desktop's "Open with"
// makes. A silent or trickling client holds only its socket, and only until
// its deadline (ipc::kClientDeadlineSeconds).
constexpr std::size_t kHandoffClients = 256;
// Requests waiting for the page, handled one at a time in the order they came.
constexpr std::size_t kHandoffWaiting = 64;

}  // namespace

void start_file_handoff_server(PageChannel& window) {
  // Both live as long as the process, like the window the server answers from.
  auto* in_order = new BoundedWorkers<std::string>(  // NOLINT(cppcoreguidelines-owning-memory)
      "file hand-off", BoundedWorkersLimits{.max_threads = 1, .max_queued = kHandoffWaiting},
      [&window](std::string& bytes) {
        // A failure is logged here so that it ends only this request and the worker can go on to
        // the next.
        try {
          handle_handoff_message(bytes, window, [] { tray_show_window(); });
        } catch (...) {
          app_log().warning("Hand-off: cannot serve a request: " + current_exception_message());
        }
      },
      [](std::string&) {});
  ipc::MessageFrontOptions options;
  options.name = kHandoffPipeName;
  options.duplex = false;
  options.max_instances = 1;
  options.buffer = static_cast<int>(kHandoffBuffer);
  options.max_clients = kHandoffClients;
  // One read of at most kHandoffBuffer bytes is a client's whole message.
  auto one_read = [](const std::string& received) { return received.empty() ? kHandoffBuffer : std::size_t{0}; };
  // The size callback asks for 4096 bytes while nothing has arrived and for 0 once something has,
  // which ends the message after the first read. A longer path would therefore not arrive whole.
  new ipc::MessageFront(options, one_read,  // NOLINT(cppcoreguidelines-owning-memory)
                        [in_order](ipc::Handle client, std::string message) {
                          // The client is released before its request is handled, so the sender
                          // does not wait for the page. A successful send means delivery, not that
                          // the file was opened.
                          ipc::disconnect_and_close(client);
                          if (!in_order->push(message))
                            app_log().warning("Hand-off: too many requests are waiting; one was dropped");
                        });
}

}  // namespace vesk
